/*
 * Examines the folder of a localized HLS window and keeps what remains of it small. One function
 * sums up the segments in a single line for an error message, another replaces them with a short
 * diagnostic set, and a third deletes the oldest such sets once they exceed a size limit. The
 * summary needs the segment files, so it has to run before compaction removes them. Compaction
 * writes diagnostic.txt, and the size limit recognises a kept folder by that file. Files that
 * cannot be read count as empty or are left out, so a damaged folder still gives a result.
 */
#include "subtitles/ai/cloud_hls_diagnostics.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "cache/cache_folders.h"
#include "common/files/atomic_write.h"
#include "common/files/read_file.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::ai_subtitles {

namespace {

namespace fs = std::filesystem;

// The length in bytes of an MPEG transport stream packet, and the step between the headers that
// count_packets reads.
constexpr std::size_t kPacket = 188;
// Bounds the scan of a large segment to 4096 packets, which is 770048 bytes.
constexpr std::size_t kProbePackets = 4096;
constexpr std::size_t kHeadBytes = 4096;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The limit is compared with a subtraction that cannot wrap, so the overflow is found before
  // adding.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Lines split at line feeds, one trailing carriage return removed; no empty line after a final
// line feed.
std::vector<std::string_view> playlist_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", an empty line
  // and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Steps over the line feed too; the minimum covers a last line that has none.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Returns the whole line with its tag, so a diagnostic entry reads like
// media_sequence=#EXT-X-MEDIA-SEQUENCE:7.
std::string first_line_with(const std::vector<std::string_view>& lines, std::string_view prefix) {
  for (const std::string_view line : lines) {
    if (line.starts_with(prefix)) return std::string(line);
  }
  return "absent";
}

// The folder's segment files: entries whose names are UTF-8 and begin with "segment-", by path.
std::vector<fs::path> segment_files(const fs::path& folder) {
  std::vector<fs::path> segments;
  std::error_code error;
  // The error-code forms keep a missing folder from throwing: it yields no segments, and a walk
  // that fails midway yields those found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (text::is_valid_utf8(name) && name.starts_with("segment-")) segments.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the choice of the first segment repeatable.
  // Paths compare as text, not by number.
  std::sort(segments.begin(), segments.end());
  return segments;
}

// Unreadable and non-UTF-8 files both give an empty string, so compaction carries on and reports
// zero playlist bytes.
std::string read_text(const fs::path& path) {
  std::error_code error;
  const std::optional<std::string> bytes = files::read_file(path, error);
  return bytes && text::is_valid_utf8(*bytes) ? *bytes : std::string();
}

// An entry's own size (a link counts itself); nothing when it cannot be read.
std::optional<std::uint64_t> own_size(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Guesses the content from the first 64 bytes, whatever the extension says, so an HTML or JSON
// answer saved as a segment shows up. Nothing is returned when the file cannot be opened or read.
std::optional<std::string> payload_kind(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  char buffer[64];
  in.read(buffer, sizeof buffer);
  if (in.bad()) return std::nullopt;
  // A file shorter than the buffer sets the fail bit but not the bad bit, so the byte count
  // decides how much is examined.
  const std::string head(buffer, static_cast<std::size_t>(in.gcount()));
  const std::size_t text_start = std::min(head.find_first_not_of(" \t\n\f\r"), head.size());
  // The text tests use a copy without leading white space and in lower case; the signatures below
  // need the untouched bytes at their exact positions.
  const std::string lowered = text::to_lower(text::lossy_utf8(std::string_view(head).substr(text_start)));
  if (lowered.starts_with("<!doctype html") || lowered.starts_with("<html")) return "html";
  if (lowered.starts_with("[") || lowered.starts_with("{")) return "json";
  // Must precede the byte tests, since an empty file has no byte 0.
  if (head.empty()) return "unknown";
  const auto byte = [&head](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (byte(0) == 0x47) return "mpegts";
  if (head.size() >= 8) {
    // An ISO media file starts with a four-byte box size, followed by the box type in bytes 4 to
    // 7.
    const std::string_view box = std::string_view(head).substr(4, 4);
    if (box == "ftyp" || box == "styp" || box == "moof" || box == "moov") return "isobmff";
  }
  if (head.starts_with("ID3")) return "id3";
  // An ADTS header opens with twelve set bits, for example FF F1.
  if (head.size() >= 2 && byte(0) == 0xFF && byte(1) >= 0xF0) return "adts";
  return "unknown";
}

// The set has already removed duplicates and sorted the values, so "ts" and "m4s" give "m4s,ts".
std::string joined(const std::set<std::string>& values) {
  if (values.empty()) return "unknown";
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ",") + value;
  return out;
}

struct PacketCounts {
  std::size_t probe = 0, synchronized = 0, pat = 0, scrambled = 0;
};

// Reads packet headers on a fixed grid from byte 0 and does not search for a later sync byte. A
// trailing partial packet is ignored: 1000 bytes give 5 packets and leave 60 bytes out.
PacketCounts count_packets(std::string_view segment) {
  PacketCounts counts;
  counts.probe = std::min(segment.size() / kPacket, kProbePackets);
  for (std::size_t i = 0; i < counts.probe; ++i) {
    const auto* packet = reinterpret_cast<const unsigned char*>(segment.data() + i * kPacket);
    const bool synchronized = packet[0] == 0x47;
    counts.synchronized += synchronized ? 1 : 0;
    // The packet identifier is the low five bits of byte 1 followed by byte 2, and 0 marks the
    // program association table. Bytes 40 00 give 0, while 41 00 give 256.
    counts.pat += synchronized && (((packet[1] & 0x1F) << 8) | packet[2]) == 0 ? 1 : 0;
    // The top two bits of byte 3 are the scrambling control, so any value above 3F has one of them
    // set: D0 counts, 10 does not.
    counts.scrambled += packet[3] > 0x3F ? 1 : 0;
  }
  return counts;
}

}  // namespace

// Reduces a resource line to its last path component, so the kept playlist does not show the
// folders above it: "/tmp/x/segment-1.ts" becomes "segment-1.ts". Tags and blank lines pass
// unchanged.
std::string describe_local_resource(std::string_view line) {
  if (line.starts_with('#') || text::is_blank(line)) return std::string(line);
  std::string_view name = line;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  // Without a slash, rfind gives npos and adding one wraps to 0, which keeps the whole name. A
  // lone "/" leaves an empty name and is reported as invalid.
  name = name.substr(name.rfind('/') + 1);
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "<invalid-local-resource>";
  return std::string(name);
}

// Everything needed is read into memory first, then the three small files are written, and the
// bulky originals are deleted last.
void compact_cloud_hls_diagnostics(const fs::path& folder, const fs::path& playlist) {
  const std::string text = read_text(playlist);
  const std::vector<std::string_view> lines = playlist_lines(text);
  std::string compacted;
  for (std::size_t i = 0; i < lines.size(); ++i) compacted += (i ? "\n" : "") + describe_local_resource(lines[i]);

  const std::vector<fs::path> segments = segment_files(folder);
  std::string first_segment;
  if (!segments.empty()) {
    std::error_code error;
    first_segment = files::read_file(segments.front(), error).value_or("");
  }
  // Counts the entries the playlist lists, not the files on disk, unlike the segment count in
  // localized_hls_diagnostic.
  const std::size_t resources = static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [](auto line) { return !line.starts_with('#') && !text::is_blank(line); }));
  const PacketCounts packets = count_packets(first_segment);
  const std::pair<const char*, std::string> values[] = {
      {"playlist_bytes", std::to_string(text.size())},
      {"segments", std::to_string(resources)},
      {"byterange_tags", std::to_string(occurrences(text, "#EXT-X-BYTERANGE"))},
      {"key_tags", std::to_string(occurrences(text, "#EXT-X-KEY"))},
      {"map_tags", std::to_string(occurrences(text, "#EXT-X-MAP"))},
      {"discontinuity_tags", std::to_string(occurrences(text, "#EXT-X-DISCONTINUITY"))},
      {"media_sequence", first_line_with(lines, "#EXT-X-MEDIA-SEQUENCE:")},
      {"discontinuity_sequence", first_line_with(lines, "#EXT-X-DISCONTINUITY-SEQUENCE:")},
      {"first_segment_bytes", std::to_string(first_segment.size())},
      {"first_segment_mod_188", std::to_string(first_segment.size() % kPacket)},
      {"probe_packets", std::to_string(packets.probe)},
      {"synchronized_packets", std::to_string(packets.synchronized)},
      {"pat_packets", std::to_string(packets.pat)},
      {"scrambled_packets", std::to_string(packets.scrambled)},
  };
  std::string diagnostic;
  for (const auto& [key, value] : values) diagnostic += std::string(key) + "=" + value + "\n";

  // None of the three names written here matches the deletion rules below, so they survive the
  // clean-up.
  files::write_file_atomic(folder / "diagnostic-window.m3u8", compacted);
  files::write_file_atomic(folder / "first-segment-head.bin",
                           std::string_view(first_segment).substr(0, std::min(first_segment.size(), kHeadBytes)));
  files::write_file_atomic(folder / "diagnostic.txt", diagnostic);

  std::error_code error;
  // Paths are collected first and removed after the walk, because it is unspecified whether an
  // iterator notices changes made to the folder meanwhile.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    if (name == "window.m3u8" || name.starts_with("segment-") || name.starts_with("key-") ||
        name.starts_with("init-")) {
      doomed.push_back(it->path());
    }
  }
  // A file that cannot be removed is passed over and the rest are still tried.
  for (const fs::path& path : doomed) fs::remove(path, error);
}

// Files of 1000 and 3000 bytes give segments=2, total_bytes=4000, min_bytes=1000 and
// max_bytes=3000. A segment whose size cannot be read still counts in `segments`.
std::string localized_hls_diagnostic(const fs::path& folder, const fs::path& playlist, double seek_seconds) {
  const std::vector<fs::path> segments = segment_files(folder);
  std::uint64_t total = 0;
  std::optional<std::uint64_t> smallest;
  std::uint64_t largest = 0;
  std::set<std::string> extensions;
  std::set<std::string> payloads;
  for (const fs::path& segment : segments) {
    if (const std::optional<std::uint64_t> size = own_size(segment)) {
      total = saturating_add(total, *size);
      // The first size stands in for the missing minimum; starting from 0 would hold the result at
      // 0.
      smallest = std::min(smallest.value_or(*size), *size);
      largest = std::max(largest, *size);
    }
    const std::string name = segment.filename().string();
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) {
      extensions.insert(text::ascii_lower(name.substr(dot + 1)));
    }
    if (std::optional<std::string> kind = payload_kind(segment)) payloads.insert(std::move(*kind));
  }
  std::error_code error;
  const std::uintmax_t playlist_size = fs::file_size(playlist, error);
  char seek[64];
  std::snprintf(seek, sizeof seek, "%.3f", seek_seconds);
  return "segments=" + std::to_string(segments.size()) + "; total_bytes=" + std::to_string(total) +
         "; min_bytes=" + std::to_string(smallest.value_or(0)) + "; max_bytes=" + std::to_string(largest) +
         "; extensions=" + joined(extensions) + "; payloads=" + joined(payloads) +
         "; playlist_bytes=" + std::to_string(error ? 0 : playlist_size) + "; seek=" + seek + "s";
}

// Returns the bytes freed, which is 0 when the total is within the limit or the folder cannot be
// listed completely.
std::uint64_t enforce_ai_diagnostic_limit(const fs::path& folder, std::uint64_t limit) {
  struct Kept {
    fs::path path;
    std::int64_t modified_ns;
    std::uint64_t size;
  };
  std::vector<Kept> kept;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code check;
    // Folders without diagnostic.txt are neither counted nor deleted.
    if (!fs::is_directory(it->path(), check) || !fs::is_regular_file(it->path() / "diagnostic.txt", check)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    // Seconds and nanoseconds are joined so that folders changed within the same second still sort
    // by age.
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    kept.push_back({it->path(), modified, cache::path_size(it->path())});
  }
  // A partial listing could miss the oldest folders and understate the total, so nothing is
  // deleted on it.
  if (error) return 0;
  std::uint64_t total = 0;
  for (const Kept& entry : kept) total = saturating_add(total, entry.size);
  if (total <= limit) return 0;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.modified_ns < b.modified_ns; });
  std::uint64_t deleted = 0;
  for (const Kept& entry : kept) {
    // Stops as soon as the rest fits: sizes 40, 30 and 50 from oldest to newest with a limit of 90
    // lose the 40 and keep 80.
    if (total <= limit) break;
    std::error_code removal;
    fs::remove_all(entry.path, removal);
    // A folder that could not be removed stays in the total, so the loop goes on to the next newer
    // one.
    if (removal) continue;
    // The total may have been capped when it was summed, so the minimum keeps the subtraction from
    // wrapping below zero.
    total -= std::min(total, entry.size);
    deleted = saturating_add(deleted, entry.size);
  }
  return deleted;
}

}  // namespace ovidra::ai_subtitles
