// Writes the binary files of a BDMV folder for test discs: index.bdmv, MovieObject.bdmv, playlists
// (NNNNN.mpls) and clip information (NNNNN.clpi). Pure functions from descriptions to bytes; the
// clip facts come from scan_m2ts (m2ts_scan.h).
//
// Layouts as libbluray reads them, all big-endian: every file opens with a 4-character type and the
// version "0200"; the start addresses of the sections follow, the body begins at byte 40. Times of
// play items, marks and clip sequences are 45 kHz ticks in the clip's own PTS time base; EP-map
// times are 90 kHz PTS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/bluray/m2ts_scan.h"

namespace ovidra::testing::bluray {

using Bytes = std::vector<uint8_t>;

// Stream coding types of the STN table and the clip's program info (the PMT stream types).
inline constexpr uint8_t kCodingH264 = 0x1b;
inline constexpr uint8_t kCodingAc3 = 0x81;
inline constexpr uint8_t kCodingDts = 0x82;
inline constexpr uint8_t kCodingPgs = 0x90;

// One stream of a play item's STN table. `language` is written as its first three bytes, padded
// with spaces.
struct StreamEntry {
  uint16_t pid = 0;
  uint8_t coding = 0;
  std::string language;
  uint8_t audio_format = 3;  // 1 mono, 3 stereo, 6 multi-channel
};

struct PlayItem {
  std::string clip_id;  // five digits
  uint32_t in_time = 0;
  uint32_t out_time = 0;
  std::vector<StreamEntry> video;
  std::vector<StreamEntry> audio;
  std::vector<StreamEntry> pg;
};

struct Mark {
  uint16_t item = 0;
  uint32_t time = 0;  // 45 kHz, the clip time of play item `item`
};

struct Playlist {
  std::vector<PlayItem> items;
  std::vector<Mark> marks;  // entry marks (chapters)
};

// An index with one HDMV title per movie object (title i runs object i) and first playback on
// object 0.
Bytes index_bdmv(size_t title_count);
// One movie object per playlist number, each a single "play playlist N" command.
Bytes movie_object_bdmv(const std::vector<uint32_t>& playlists);
Bytes mpls(const Playlist& playlist);
// The clip information of a scanned clip. `extra_packets` is added to the packet count the file
// really holds (a clip information that claims more than its file).
Bytes clpi(const ClipScan& clip, uint32_t extra_packets = 0);

}  // namespace ovidra::testing::bluray
