/*
 * Collects keys and refuses duplicates: by linear scan while there are fewer than kScanLimit, then
 * through an open-addressing hash table. Slots hold a key's position plus one, with 0 for empty,
 * and slot_hashes_ runs parallel to them.
 */
#include "common/json/object_keys.h"

#include <functional>
#include <utility>

namespace ovidra::json {
namespace {

std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

// The key is moved from only when it is added; a duplicate is left intact for the caller.
bool ObjectKeys::add(std::string& key) {
  if (keys_.size() < kScanLimit) {
    if (scan_contains(key)) return false;
    keys_.push_back(std::move(key));
    if (keys_.size() == kScanLimit) index_all();
    return true;
  }
  const std::size_t hash = hash_of(key);
  if (contains(key, hash)) return false;
  keys_.push_back(std::move(key));
  // Keep the load at most one half, so probe runs stay short.
  if (keys_.size() * 2 > slots_.size()) {
    index_all();
  } else {
    index_one(keys_.size() - 1, hash);
  }
  return true;
}

void ObjectKeys::clear() {
  keys_.clear();
  slots_.clear();
  slot_hashes_.clear();
}

bool ObjectKeys::scan_contains(std::string_view key) const {
  for (const auto& existing : keys_) {
    if (existing == key) return true;
  }
  return false;
}

bool ObjectKeys::contains(std::string_view key, std::size_t hash) const {
  // The mask needs a power-of-two capacity, so kScanLimit must be one. The search ends because the
  // table always has an empty slot.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) return false;
    if (slot_hashes_[i] == hash && keys_[slot - 1] == key) return true;
  }
}

void ObjectKeys::index_all() {
  // A rebuild leaves at least four slots per key. From 64 slots, the 33rd key triggers it (66 >
  // 64), and doubling to reach 132 gives 256.
  std::size_t capacity = 4 * kScanLimit;
  while (capacity < keys_.size() * 4) capacity *= 2;
  slots_.assign(capacity, 0);
  slot_hashes_.assign(capacity, 0);
  for (std::size_t i = 0; i < keys_.size(); ++i) index_one(i, hash_of(keys_[i]));
}

// Expects a key not yet indexed, as it takes the first empty slot without comparing.
void ObjectKeys::index_one(std::size_t position, std::size_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint32_t>(position + 1);
  slot_hashes_[i] = hash;
}

}  // namespace ovidra::json
