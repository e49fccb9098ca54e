// Stable identifiers of the local catalog.
//
// stable_id_hash is the program's stable text hash (common/hash/stable_hash.h: SipHash-1-3, zero
// key, the text's bytes and one 0xFF byte). A media id is "local-media:" and the hash of the file's
// full path text in 16 lower-case hex digits; a source id is "local-source:" and the hash of the
// source's canonical root text. The same text gives the same id on every run and machine, so a
// rescan gives a file back its id. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovidra::local {

std::uint64_t stable_id_hash(std::string_view text);
std::string media_id(std::string_view full_path);
std::string source_id(std::string_view canonical_root);

}  // namespace ovidra::local
