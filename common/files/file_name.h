// What makes a new file or folder name unusable before any file is touched, beyond the separators
// and "." / ".." that each rename command refuses itself.
//
// A control character (U+0000–U+001F, U+007F, U+0080–U+009F; newlines and NUL included) would
// cut the name short at the system call or make it unreadable in the folder; a name longer than
// the file system's 255 bytes cannot exist, so it must not be taken for one that does. A
// bidirectional control (U+061C, U+200E–U+200F, U+202A–U+202E, U+2066–U+2069) makes a name show
// other than it is ("movie\u202Evkm.exe" reads as ending in "exe.mkv"); a noncharacter
// (U+FDD0–U+FDEF and every U+xFFFE/U+xFFFF) is no text at all. Pure; any thread.
#pragma once

#include <string_view>

namespace ovidra::files {

enum class FileNameFault { kNone, kControlCharacter, kMisleadingCharacter, kTooLong };

FileNameFault file_name_fault(std::string_view name);

}  // namespace ovidra::files
