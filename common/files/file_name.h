// What makes a new file or folder name unusable before any file is touched, beyond the separators
// and "." / ".." that each rename command refuses itself.
//
// A control character (U+0000–U+001F, U+007F, U+0080–U+009F; newlines and NUL included) would
// cut the name short at the system call or make it unreadable in the folder; a name longer than
// the file system's 255 bytes cannot exist, so it must not be taken for one that does. Pure; any
// thread.
#pragma once

#include <string_view>

namespace ovidra::files {

enum class FileNameFault { kNone, kControlCharacter, kTooLong };

FileNameFault file_name_fault(std::string_view name);

}  // namespace ovidra::files
