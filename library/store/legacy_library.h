// The earlier form of library.json: PascalCase keys, every value a text, lists as comma lists.
//
// read_legacy_library takes the whole text of a library.json that did not read in the current
// format and gives the converted entries, one per record in file order, or nothing when the text
// is no legacy library. A text counts as legacy only when it is a JSON array of objects, at least
// one element carries one of the legacy keys and no element carries the current key "id": a
// current file with one damaged entry would otherwise read as legacy records with empty values,
// and writing that back would wipe the library. A legacy text key holding a non-string value, or
// a duplicate key, makes the text no legacy library. Pure apart from library::now; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/records/library_records.h"

namespace ovidra::library {

std::optional<std::vector<LibraryEntry>> read_legacy_library(std::string_view text);

// Pieces between ASCII commas, trimmed, empty ones dropped.
std::vector<std::string> split_legacy_list(std::string_view text);

}  // namespace ovidra::library
