// Writing the NFO file of a local entry beside its media file (export_library_nfo).
//
// The document is UTF-8 with LF line ends and no byte-order mark: the XML declaration, the root
// ("episodedetails" for a series entry whose file name holds a season and episode, "tvshow" for
// any other series entry, "movie" otherwise) and one line per field, every text escaped. The file
// is replaced atomically, so a failed export never leaves half a document where an NFO stood. The
// library files are not changed. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "library/store/library_store.h"

namespace ovidra::library {

// "&" first, then "<", ">", the double quote and the apostrophe.
std::string escape_xml(std::string_view text);
// Two spaces, the start tag, the escaped text, the end tag.
std::string nfo_element(std::string_view tag, std::string_view text);
std::string nfo_document(const LibraryEntry& entry);
// The media path with its last extension replaced by "nfo" (or ".nfo" added).
std::string nfo_path_for(std::string_view media_path);

// The path written, or library_entry_missing, library_nfo_local_only, library_media_missing,
// library_nfo_exists, library_nfo_write_failed or a storage error.
Outcome<std::string> export_library_nfo(const StoreLocation& store, std::string_view entry_id, bool overwrite);

}  // namespace ovidra::library
