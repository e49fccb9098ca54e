// The keys of one JSON object while it is being read, in document order, with a duplicate check.
//
// Small objects are checked by a scan, which beats hashing for the handful of keys data files use;
// from kScanLimit keys on, an open-addressing index over the key positions takes over, so an object
// with very many keys (hostile input) still costs linear time. One instance serves one object at a
// time and keeps its storage across clear() for the next object at the same depth. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::json {

class ObjectKeys {
 public:
  static constexpr std::size_t kScanLimit = 8;

  // Appends `key` (moved from) unless the object already has it; false for a duplicate.
  bool add(std::string& key);

  std::size_t size() const { return keys_.size(); }
  std::string& operator[](std::size_t i) { return keys_[i]; }
  void clear();

 private:
  bool contains(std::string_view key, std::size_t hash) const;
  bool scan_contains(std::string_view key) const;
  void index_all();
  void index_one(std::size_t position, std::size_t hash);

  std::vector<std::string> keys_;
  // Slots hold position + 1 of a key in keys_ (0 = empty); the hashes sit beside them so most probes
  // never touch the strings. Empty while the object is below kScanLimit keys.
  std::vector<std::uint32_t> slots_;
  std::vector<std::size_t> slot_hashes_;
};

}  // namespace ovidra::json
