/*
 * Keeps prescan results so that a track need not be scanned again. A lookup tries a small array in
 * memory first and then a file whose name is derived from the same key, and a good file is copied
 * into the array. A store fills the array and, on request, writes the file under a temporary name
 * and renames it. The file layer takes part only while ovra_set_sacd_cache_dir has a folder set;
 * its reads and writes run with neither mutex held.
 */
#include "core/media/sacd/sacd_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <algorithm>

#include "core/media/log.h"

namespace ovra::media::sacd {
namespace {

using ovra::log::kTagSacd;

// This goes into the hashed key text, not into the file header. Raising it changes the file names,
// so older files are simply not found.
constexpr int kKeySchema = 1;
// Part of both the file name and the header. The seek points are stored as raw memory, so a change
// to the layout of SeekPoint needs a new number here.
constexpr int kPayloadVersion = 1;
constexpr uint16_t kByteOrderMark = 258;
// Bounds the vector that a damaged count field could ask lookup_disk to allocate.
constexpr uint32_t kMaxFilePoints = 100000;
// 4 magic, 4 version, 2 byte order mark, 4 frames, 8 audio bytes, 4 odd pads and 4 point count
// make 30. store_disk and lookup_disk must use the same offsets.
constexpr size_t kFileHeaderBytes = 30;
constexpr int kMemoryEntries = 8;

struct MemoryEntry {
    std::string key;  // empty: unused
    uint32_t start = 0;
    int64_t bytes = 0;
    PrescanResult result;
    // Clock value of the last store or hit; the lowest one is replaced first.
    uint64_t tick = 0;
};

// Guards both the array and the clock below.
std::mutex g_sacd_dst_prescan_cache_mutex;
MemoryEntry g_sacd_dst_prescan_cache[kMemoryEntries];
uint64_t g_sacd_dst_prescan_cache_clock = 0;

std::mutex g_sacd_cache_dir_mutex;
std::string g_sacd_cache_dir;

// Returns a copy, so callers can do slow file work after the lock is released.
std::string cache_dir() {
    std::lock_guard<std::mutex> lock(g_sacd_cache_dir_mutex);
    return g_sacd_cache_dir;
}

// 64-bit FNV-1a. The cast to an unsigned byte keeps characters above 127 from being sign-extended,
// so the file names do not depend on whether char is signed.
uint64_t fnv1a64(const std::string& text) {
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Writes the lowest byte first by shifting, whatever the host's byte order: 258 as two bytes
// becomes 2, 1. Negative values keep their two's complement bytes, which get_le turns back.
template <typename T>
void put_le(uint8_t* p, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}
template <typename T>
T get_le(const uint8_t* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<T>(v);
}

// Copying the result can allocate; running out of memory there counts as a miss, and the entry
// keeps its old tick.
bool lookup_memory(const std::string& key, uint32_t start, int64_t bytes, PrescanResult* out) {
    std::lock_guard<std::mutex> lock(g_sacd_dst_prescan_cache_mutex);
    for (MemoryEntry& e : g_sacd_dst_prescan_cache) {
        if (e.key.empty() || e.key != key || e.start != start || e.bytes != bytes) continue;
        try {
            *out = e.result;
        } catch (const std::bad_alloc&) {
            return false;
        }
        e.tick = ++g_sacd_dst_prescan_cache_clock;
        return true;
    }
    return false;
}

// Takes the first slot that is unused or already holds this key, start and size. With no such
// slot, the entry with the lowest tick gives way: among ticks 9, 4 and 12 it is the one with 4.
void store_memory(const std::string& key, uint32_t start, int64_t bytes, const PrescanResult& result) {
    std::lock_guard<std::mutex> lock(g_sacd_dst_prescan_cache_mutex);
    MemoryEntry* slot = nullptr;
    for (MemoryEntry& e : g_sacd_dst_prescan_cache) {
        if (e.key.empty() || (e.key == key && e.start == start && e.bytes == bytes)) {
            slot = &e;
            break;
        }
    }
    if (!slot) {
        slot = &g_sacd_dst_prescan_cache[0];
        for (MemoryEntry& e : g_sacd_dst_prescan_cache) {
            if (e.tick < slot->tick) slot = &e;
        }
    }
    try {
        slot->key = key;
        slot->result = result;
    } catch (const std::bad_alloc&) {
        // Either assignment above may have failed halfway. An empty key marks the slot unused, so
        // a new key is never paired with an old result.
        slot->key.clear();
        return;
    }
    slot->start = start;
    slot->bytes = bytes;
    slot->tick = ++g_sacd_dst_prescan_cache_clock;
}

// Logs the miss and then deletes the file so that it is not tried again. A file that is already
// gone counts as deleted.
void invalidate(const std::string& path, const char* reason, uint32_t start, int64_t bytes) {
    OVRA_LOG(kInfo, kTagSacd,
             "ovra_sacd_dst_disk_cache_miss key_schema_version=%d payload_version=%d reason=%s track_lba=%u "
             "track_size=%lld path=%s",
             kKeySchema, kPayloadVersion, reason, start, static_cast<long long>(bytes), path.c_str());
    // Lack of memory says nothing about the file, so it is kept. The reason is compared as text
    // and must match the string set in lookup_disk.
    if (std::strcmp(reason, "seek_points_oom") == 0) return;
    if (unlink(path.c_str()) == 0 || errno == ENOENT) {
        OVRA_LOG(kInfo, kTagSacd,
                 "ovra_sacd_dst_disk_cache_invalidated key_schema_version=%d payload_version=%d reason=%s "
                 "track_lba=%u track_size=%lld path=%s",
                 kKeySchema, kPayloadVersion, reason, start, static_cast<long long>(bytes), path.c_str());
    } else {
        OVRA_LOG(kWarning, kTagSacd,
                 "ovra_sacd_dst_disk_cache_invalidated key_schema_version=%d payload_version=%d reason=%s "
                 "remove_failed_errno=%d track_lba=%u track_size=%lld path=%s",
                 kKeySchema, kPayloadVersion, reason, errno, start, static_cast<long long>(bytes), path.c_str());
    }
}

// The disk cache file of the key; true with *out filled when it is good.
bool lookup_disk(const std::string& folder, const std::string& key, uint32_t start, int64_t bytes, PrescanResult* out) {
    const std::string path = sacd_disk_cache_path(folder, key, start, bytes);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        // Saved at once, because logging may change errno.
        const int error = errno;
        OVRA_LOG(kInfo, kTagSacd,
                 "ovra_sacd_dst_disk_cache_miss key_schema_version=%d payload_version=%d reason=%s errno=%d "
                 "track_lba=%u track_size=%lld",
                 kKeySchema, kPayloadVersion, error == ENOENT ? "not_found" : "open_failed", error, start,
                 static_cast<long long>(bytes));
        return false;
    }
    uint8_t h[kFileHeaderBytes];
    const char* reason = nullptr;
    const size_t got = std::fread(h, 1, sizeof h, file);
    const auto frames = get_le<int32_t>(h + 10);
    const auto audio = get_le<int64_t>(h + 14);
    const auto count = get_le<uint32_t>(h + 26);
    // The order of the tests matters: a field is judged only after the full header has arrived,
    // and count is bounded before it sizes the vector.
    if (got < sizeof h) {
        reason = "short_header";
    } else if (std::memcmp(h, "SCD1", 4) != 0) {
        reason = "invalid_magic";
    } else if (get_le<uint32_t>(h + 4) != kPayloadVersion) {
        reason = "payload_version_mismatch";
    } else if (get_le<uint16_t>(h + 8) != kByteOrderMark) {
        reason = "endian_mismatch";
    } else if (frames < 1 || audio < 1 || count > kMaxFilePoints) {
        reason = "invalid_header_values";
    } else {
        try {
            out->points.resize(count);
        } catch (const std::bad_alloc&) {
            reason = "seek_points_oom";
        }
        // Skipped after a failed resize. A count of 0 reads nothing and still matches, so a file
        // without points can be a hit.
        if (!reason && std::fread(out->points.data(), sizeof(SeekPoint), count, file) != count) {
            reason = "seek_points_read_failed";
        }
    }
    std::fclose(file);
    if (reason) {
        // A miss must not leave half-read points with the caller. The other fields of out are
        // written only after every test has passed.
        out->points.clear();
        invalidate(path, reason, start, bytes);
        return false;
    }
    out->frames = frames;
    out->audio_bytes = audio;
    out->odd_pads = get_le<uint32_t>(h + 22);
    OVRA_LOG(kInfo, kTagSacd,
             "ovra_sacd_dst_disk_cache_hit key_schema_version=%d payload_version=%d track_lba=%u track_size=%lld "
             "frames=%d seek_points=%d path=%s",
             kKeySchema, kPayloadVersion, start, static_cast<long long>(bytes), frames, static_cast<int>(count),
             path.c_str());
    OVRA_LOG(kInfo, kTagSacd, "sacd: memory cache miss, disk cache hit — promoting to memory");
    return true;
}

void save_log_failure(const char* result, int error) {
    OVRA_LOG(kWarning, kTagSacd,
             "ovra_sacd_dst_disk_cache_saved key_schema_version=%d payload_version=%d result=%s errno=%d", kKeySchema,
             kPayloadVersion, result, error);
}

void store_disk(const std::string& folder, const std::string& key, uint32_t start, int64_t bytes,
                const PrescanResult& result) {
    const std::string path = sacd_disk_cache_path(folder, key, start, bytes);
    // The temporary file lies in the same folder, so the final rename stays on one file system and
    // replaces the target in one step. mkstemp overwrites the X characters, which is why it gets
    // the writable buffer.
    std::string temporary = path + ".tmp.XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        save_log_failure("open_failed", errno);
        return;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        save_log_failure("open_failed", errno);
        // The descriptor belongs to the stream only once fdopen succeeds; until then it has to be
        // closed by hand.
        close(fd);
        unlink(temporary.c_str());
        return;
    }
    uint8_t h[kFileHeaderBytes];
    std::memcpy(h, "SCD1", 4);
    put_le<uint32_t>(h + 4, kPayloadVersion);
    put_le<uint16_t>(h + 8, kByteOrderMark);
    put_le<int32_t>(h + 10, result.frames);
    put_le<int64_t>(h + 14, result.audio_bytes);
    put_le<uint32_t>(h + 22, result.odd_pads);
    put_le<uint32_t>(h + 26, static_cast<uint32_t>(result.points.size()));
    const char* failure = nullptr;
    if (std::fwrite(h, 1, sizeof h, file) != sizeof h) {
        failure = "header_write_failed";
    } else if (std::fwrite(result.points.data(), sizeof(SeekPoint), result.points.size(), file) !=
               result.points.size()) {
        failure = "seek_points_write_failed";
    }
    if (failure) {
        // Logged before fclose and unlink, which may overwrite errno.
        save_log_failure(failure, errno);
        std::fclose(file);
        unlink(temporary.c_str());
        return;
    }
    // fflush hands the stdio buffer to the system and fsync pushes it to storage. Doing both
    // before the rename keeps a crash from leaving the final name on a file with missing data.
    const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    // The rename is tried only when flush and close both succeeded; otherwise the file already in
    // place stays untouched.
    if (!flushed || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        OVRA_LOG(kWarning, kTagSacd,
                 "ovra_sacd_dst_disk_cache_saved key_schema_version=%d payload_version=%d result=commit_failed "
                 "errno=%d path=%s tmp=%s",
                 kKeySchema, kPayloadVersion, error, path.c_str(), temporary.c_str());
        unlink(temporary.c_str());
        return;
    }
    // The logged size is calculated, not measured: ten points give (30 + 21440) / 1024, shown as
    // 21.0.
    OVRA_LOG(kInfo, kTagSacd,
             "ovra_sacd_dst_disk_cache_saved key_schema_version=%d payload_version=%d result=ok frames=%d "
             "seek_points=%d size_kb=%.1f path=%s",
             kKeySchema, kPayloadVersion, result.frames, static_cast<int>(result.points.size()),
             (30.0 + 2144.0 * static_cast<double>(result.points.size())) / 1024.0, path.c_str());
}

}  // namespace

// The host is dropped, so the same path on two hosts gives the same key, and a changing query does
// not alter it. After the scheme, h/a.iso?t=1 becomes /a.iso. The configured media key is taken as
// it is.
bool sacd_duplicate_media_key(const char* url, const FfiCoreConfig* config, std::string* key) {
    if (config && config->media_key && *config->media_key) {
        *key = config->media_key;
        return true;
    }
    if (!url || !*url) return false;
    std::string text = url;
    if (const size_t scheme = text.find("://"); scheme != std::string::npos) {
        const std::string rest = text.substr(scheme + 3);
        const size_t slash = rest.find('/');
        // Without a slash the host text itself stays as the key.
        text = slash == std::string::npos ? rest : rest.substr(slash);
    }
    text = text.substr(0, text.find('?'));
    if (text.empty()) return false;
    *key = text;
    return true;
}

// Hashes a text of all the key parts, including the checkpoint interval, so a change to any of
// them leads to another file. The length written before the media key keeps a key that contains
// separators from imitating other fields. Start 100 and size 204800 give a name ending in
// _100_204800.bin.
std::string sacd_disk_cache_path(const std::string& folder, const std::string& media_key, uint32_t start_sector,
                                 int64_t track_bytes) {
    static constexpr const char* kFormat =
        "namespace=%s|key_schema_version=%d|payload_version=%d|checkpoint_interval=%d|media_key_length=%zu|"
        "media_key=%s|track_lba=%u|track_size=%lld";
    auto format = [&](char* out, size_t size) {
        return std::snprintf(out, size, kFormat, "sacd_dst_prescan", kKeySchema, kPayloadVersion, kSeekPointInterval,
                             media_key.size(), media_key.c_str(), start_sector, static_cast<long long>(track_bytes));
    };
    // The first call only measures. A negative result, meaning a format error, becomes an empty
    // text.
    std::string key(static_cast<size_t>(std::max(format(nullptr, 0), 0)), '\0');
    // The extra byte is for the terminator, which lands on the one the string already has.
    format(key.data(), key.size() + 1);
    char name[128];
    std::snprintf(name, sizeof name, "%s_v%d_%016" PRIx64 "_%u_%lld.bin", "sacd_dst", kPayloadVersion, fnv1a64(key),
                  start_sector, static_cast<long long>(track_bytes));
    return folder + "/" + name;
}

bool sacd_dst_prescan_cache_lookup(const std::string& media_key, uint32_t start_sector, int64_t track_bytes,
                                   PrescanResult* out) {
    if (lookup_memory(media_key, start_sector, track_bytes, out)) return true;
    const std::string folder = cache_dir();
    // Without a folder the disk is not touched at all. The file is read with no lock held, so two
    // threads may load the same one at once.
    if (folder.empty() || !lookup_disk(folder, media_key, start_sector, track_bytes, out)) return false;
    store_memory(media_key, start_sector, track_bytes, *out);
    return true;
}

void sacd_dst_prescan_cache_store(const std::string& media_key, uint32_t start_sector, int64_t track_bytes,
                                  const PrescanResult& result, bool to_disk) {
    // An empty key would look like an unused slot, and lookup_disk would reject a file with fewer
    // than one frame or audio byte.
    if (result.frames < 1 || result.audio_bytes < 1 || media_key.empty()) return;
    store_memory(media_key, start_sector, track_bytes, result);
    if (!to_disk) return;
    const std::string folder = cache_dir();
    if (!folder.empty()) store_disk(folder, media_key, start_sector, track_bytes, result);
}

void sacd_dst_prescan_cache_clear_for_testing() {
    std::lock_guard<std::mutex> lock(g_sacd_dst_prescan_cache_mutex);
    // Files and the folder setting stay. The ticks and the clock go back to zero together, which
    // keeps their order meaningful.
    for (MemoryEntry& e : g_sacd_dst_prescan_cache) e = MemoryEntry{};
    g_sacd_dst_prescan_cache_clock = 0;
}

}  // namespace ovra::media::sacd

// A null or empty folder switches the disk layer off; the memory cache keeps its entries.
extern "C" void ovra_set_sacd_cache_dir(const char* folder) {
    using namespace ovra::media::sacd;
    const std::string text = folder && *folder ? folder : "";
    {
        // The inner block ends the lock before the logging below.
        std::lock_guard<std::mutex> lock(g_sacd_cache_dir_mutex);
        g_sacd_cache_dir = text;
    }
    if (text.empty()) return;
    OVRA_LOG(kInfo, ovra::log::kTagSacd, "sacd: disk cache dir set to %s", text.c_str());
    OVRA_LOG(kInfo, ovra::log::kTagSacd,
             "ovra_sacd_dst_disk_cache_schema key_schema_version=%d payload_version=%d checkpoint_interval=%d "
             "namespace=%s filename_family=%s cache_dir=%s",
             kKeySchema, kPayloadVersion, kSeekPointInterval, "sacd_dst_prescan", "sacd_dst", text.c_str());
}
