// The id-list operations behind the user's orders, the featured lists and the rename fix-ups.
//
// move_id_before removes every occurrence of the id and inserts it before the first occurrence of
// `before`, or appends it when there is none. retain_listed_ids keeps only ids of `current` (in the
// order's order) and appends the missing ones in current order. replace_string_id and
// replace_album_id turn every `old` into `replacement` and then drop repeats, keeping each value's
// first position. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovidra::music {

template <class Id>
void move_id_before(std::vector<Id>& list, const Id& id, const std::optional<Id>& before);

void replace_string_id(std::vector<std::string>& list, const std::string& old, const std::string& replacement);
void replace_album_id(std::vector<std::int64_t>& list, std::int64_t old, std::int64_t replacement);

void retain_listed_ids(std::vector<std::int64_t>& order, const std::vector<std::int64_t>& current);

extern template void move_id_before(std::vector<std::int64_t>&, const std::int64_t&,
                                    const std::optional<std::int64_t>&);
extern template void move_id_before(std::vector<std::string>&, const std::string&, const std::optional<std::string>&);

}  // namespace ovidra::music
