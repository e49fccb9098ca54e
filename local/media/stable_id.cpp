/*
 * Builds ids from a path's 64-bit hash, with a prefix per kind, so a file and a folder with equal
 * hashes still differ.
 */
#include "local/media/stable_id.h"

#include "common/hash/stable_hash.h"

namespace ovidra::local {

std::uint64_t stable_id_hash(std::string_view text) { return hash::stable_text_hash(text); }

std::string media_id(std::string_view full_path) { return "local-media:" + hash::hex16(stable_id_hash(full_path)); }

std::string source_id(std::string_view canonical_root) {
  return "local-source:" + hash::hex16(stable_id_hash(canonical_root));
}

}  // namespace ovidra::local
