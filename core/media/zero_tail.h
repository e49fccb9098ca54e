// Local files that end in a long run of zero bytes: what an interrupted, preallocated download
// leaves behind. FFmpeg takes such a tail as media: a WAV header scan walks it eight bytes at a
// time (minutes for a few hundred megabytes), an MP3 without a frame index estimates its duration
// from the file size, and the FLAC parser buffers it until an assertion aborts the process. The
// plain open therefore reads such a file only up to its last non-zero byte.
//
// Thread: any; each call opens and closes the file itself. Failures (a file that cannot be read,
// a tail longer than the scan's budget) answer "no trim", never an error: the open goes on as
// before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovra::media {

// A zero tail shorter than this is left alone (padding, a last silent block).
inline constexpr int64_t kZeroTailMinimum = 1 << 20;
// The most zero bytes read backwards to find the tail's start; holes of a sparse file are skipped
// without reading and do not count.
inline constexpr int64_t kZeroTailScanBudget = int64_t{256} << 20;

// The length of the file's bytes before its zero tail, when the tail is at least kZeroTailMinimum
// long; nullopt for no tail, a shorter one, a file that is all zeros, or any failure.
std::optional<int64_t> local_media_data_end(const std::string& path);

// The URL FFmpeg opens for `path` limited to its first `end` bytes (FFmpeg's subfile protocol,
// which must then be allowed with the file protocol).
std::string bounded_local_url(const std::string& path, int64_t end);

inline constexpr const char* kBoundedLocalProtocols = "file,subfile";

}  // namespace ovra::media
