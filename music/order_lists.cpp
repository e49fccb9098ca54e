/*
 * Edits id lists in place, keeping the order of the entries that are not touched. The two replace
 * functions share one template, while move_id_before is itself a template instantiated at the end
 * for the id types in use.
 */
#include "music/order_lists.h"

#include <algorithm>
#include <set>

namespace ovidra::music {

template <class Id>
void move_id_before(std::vector<Id>& list, const Id& id, const std::optional<Id>& before) {
  // Erasing comes first because it invalidates iterators. If `before` equals id it is then no
  // longer found, and id goes to the end. id must not refer to an element of list.
  std::erase(list, id);
  const auto at = before ? std::find(list.begin(), list.end(), *before) : list.end();
  list.insert(at, id);
}

namespace {

template <class Id>
void replace_id(std::vector<Id>& list, const Id& old, const Id& replacement) {
  // With 9 replaced by 4, [4, 7, 9] becomes [4, 7, 4] and then [4, 7].
  std::replace(list.begin(), list.end(), old, replacement);
  std::set<Id> seen;
  std::erase_if(list, [&seen](const Id& value) { return !seen.insert(value).second; });
}

}  // namespace

void replace_string_id(std::vector<std::string>& list, const std::string& old, const std::string& replacement) {
  replace_id(list, old, replacement);
}

void replace_album_id(std::vector<std::int64_t>& list, std::int64_t old, std::int64_t replacement) {
  replace_id(list, old, replacement);
}

void retain_listed_ids(std::vector<std::int64_t>& order, const std::vector<std::int64_t>& current) {
  const std::set<std::int64_t> listed(current.begin(), current.end());
  std::erase_if(order, [&listed](std::int64_t id) { return !listed.contains(id); });
  std::set<std::int64_t> present(order.begin(), order.end());
  for (const std::int64_t id : current) {
    // insert also reports repeats within current, so a missing id is appended once: order [3, 9,
    // 1] with current [1, 2, 3] becomes [3, 1, 2].
    if (present.insert(id).second) order.push_back(id);
  }
}

// The template body is visible only here, so another id type needs its own line here to link.
template void move_id_before(std::vector<std::int64_t>&, const std::int64_t&, const std::optional<std::int64_t>&);
template void move_id_before(std::vector<std::string>&, const std::string&, const std::optional<std::string>&);

}  // namespace ovidra::music
