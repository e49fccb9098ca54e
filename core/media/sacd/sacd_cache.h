// The DST prescan caches: a process-wide memory cache of 8 entries (least recently used replaced)
// and, when the host names a folder (ovra_set_sacd_cache_dir), files "sacd_dst_v1_<hash>_<lba>_<size>.bin"
// that start with "SCD1". An entry is keyed by the medium (the configuration's media key, else the
// URL's path), the track's start sector and its size. A bad cache file is removed and never makes
// an open succeed: the caller scans again.
//
// Threads: any; the memory cache and the folder have a lock each, never held together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/include/ovidra_core.h"
#include "core/media/sacd/sacd_reader.h"

namespace ovra::media::sacd {

struct PrescanResult {
    int32_t frames = 0;
    int64_t audio_bytes = 0;
    uint32_t odd_pads = 0;
    std::vector<SeekPoint> points;
};

// The medium's key text: the configuration's media key when non-empty, else the URL's path (after
// "://" from the first "/", cut at "?"). false when there is none.
bool sacd_duplicate_media_key(const char* url, const FfiCoreConfig* config, std::string* key);
// The cache file for a key and track in `folder`.
std::string sacd_disk_cache_path(const std::string& folder, const std::string& media_key, uint32_t start_sector,
                                 int64_t track_bytes);

// Memory first, then the disk (a disk hit is promoted to memory). true on a hit.
bool sacd_dst_prescan_cache_lookup(const std::string& media_key, uint32_t start_sector, int64_t track_bytes,
                                   PrescanResult* out);
// Stores a result in memory and, when `to_disk` and a folder is set, on disk.
void sacd_dst_prescan_cache_store(const std::string& media_key, uint32_t start_sector, int64_t track_bytes,
                                  const PrescanResult& result, bool to_disk);
// Empties the memory cache.
void sacd_dst_prescan_cache_clear_for_testing();

}  // namespace ovra::media::sacd
