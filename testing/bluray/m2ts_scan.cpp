/*
 * Parses source packets by hand, either to gather clip facts or to overwrite payload bytes in
 * place. The scan walks the data twice because the entry-point PID is known only once the PMT has
 * been read: the first pass follows the PAT to the PMT, the second collects that PID's timestamps
 * and entries. The rewriting functions use the same packet and PES parsing to find where headers
 * end. PSI sections and PES headers are read from a single packet and not joined across packets.
 */
#include "testing/bluray/m2ts_scan.h"

#include <algorithm>

namespace ovidra::testing::bluray {

namespace {

struct TsPacket {
  const uint8_t* p = nullptr;  // the 188-byte TS packet
  uint16_t pid = 0;
  bool unit_start = false;
  bool random_access = false;
  size_t payload = 188;  // offset of the payload in the packet; 188 when there is none
};

// The caller must provide 192 readable bytes. `out->p` points into that buffer, so it goes stale
// when the buffer is reallocated.
bool parse_packet(const uint8_t* source_packet, TsPacket* out) {
  const uint8_t* p = source_packet + 4;
  if (p[0] != 0x47) return false;
  out->p = p;
  out->pid = static_cast<uint16_t>((p[1] & 0x1f) << 8 | p[2]);
  out->unit_start = (p[1] & 0x40) != 0;
  const int control = p[3] >> 4 & 3;
  size_t at = 4;
  out->random_access = false;
  if (control & 2) {
    const size_t length = p[4];
    // An adaptation field of length 0 has no flags byte, so p[5] would already be payload.
    out->random_access = length > 0 && (p[5] & 0x40) != 0;
    at = 5 + length;
  }
  // With p[4] = 7 the payload starts at 5 + 7 = 12; a length that reaches the packet end counts as
  // no payload.
  out->payload = (control & 1) && at < 188 ? at : 188;
  return true;
}

// The PES header length and PTS of a PES that starts at `pes` (n bytes available).
bool pes_header(const uint8_t* pes, size_t n, size_t* header, uint64_t* pts, bool* has_pts) {
  // The header is 9 fixed bytes plus pes[8], so 14 when pes[8] is 5. It can exceed n, so callers
  // bound it themselves.
  if (n < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return false;
  *header = 9u + pes[8];
  *has_pts = (pes[7] & 0x80) != 0 && n >= 14;
  if (*has_pts) {
    *pts = static_cast<uint64_t>(pes[9] >> 1 & 7) << 30 | static_cast<uint64_t>(pes[10]) << 22 |
           static_cast<uint64_t>(pes[11] >> 1) << 15 | static_cast<uint64_t>(pes[12]) << 7 |
           static_cast<uint64_t>(pes[13] >> 1);
  }
  return true;
}

// The section of a PSI packet (after the pointer field), or nullptr.
const uint8_t* section(const TsPacket& ts, size_t* length) {
  if (!ts.unit_start || ts.payload >= 187) return nullptr;
  // The pointer field counts the bytes to skip before the section; a section running past this
  // packet is cut at its end.
  const size_t start = ts.payload + 1 + ts.p[ts.payload];
  if (start + 3 > 188) return nullptr;
  const uint8_t* s = ts.p + start;
  *length = std::min<size_t>(3u + ((s[1] & 0x0f) << 8 | s[2]), 188 - start);
  return s;
}

}  // namespace

bool scan_m2ts(const std::vector<uint8_t>& data, ClipScan* out) {
  if (data.empty() || data.size() % kSourcePacket != 0) return false;
  *out = ClipScan{};
  out->packets = static_cast<uint32_t>(data.size() / kSourcePacket);
  TsPacket ts;
  // First pass: PAT and PMT.
  for (uint32_t i = 0; i < out->packets && out->streams.empty(); ++i) {
    if (!parse_packet(data.data() + static_cast<size_t>(i) * kSourcePacket, &ts)) return false;
    size_t length = 0;
    const uint8_t* s = section(ts, &length);
    if (!s) continue;
    // 16 bytes hold the 8-byte header, one 4-byte program entry and the CRC.
    if (ts.pid == 0 && s[0] == 0 && length >= 16) {
      out->pmt_pid = static_cast<uint16_t>((s[10] & 0x1f) << 8 | s[11]);
    } else if (out->pmt_pid != 0 && ts.pid == out->pmt_pid && s[0] == 2 && length >= 16) {
      out->pcr_pid = static_cast<uint16_t>((s[8] & 0x1f) << 8 | s[9]);
      size_t at = 12u + ((s[10] & 0x0f) << 8 | s[11]);
      // The last 4 bytes are the CRC. Two streams without descriptors give length 26, with entries
      // at 12 and 17.
      while (at + 5 <= length - 4) {
        out->streams.push_back({static_cast<uint16_t>((s[at + 1] & 0x1f) << 8 | s[at + 2]), s[at]});
        at += 5u + ((s[at + 3] & 0x0f) << 8 | s[at + 4]);
      }
    }
  }
  if (out->streams.empty()) return false;
  const auto video = std::find_if(out->streams.begin(), out->streams.end(),
                                  [](const ClipStream& c) { return c.stream_type == 0x1b || c.stream_type == 0x24; });
  const bool has_video = video != out->streams.end();
  out->ep_pid = has_video ? video->pid : out->streams.front().pid;
  out->ep_stream_type = has_video ? 1 : 3;

  // Second pass: PES timestamps and entry points of the entry-point PID.
  std::vector<uint64_t> pts_seen;
  for (uint32_t i = 0; i < out->packets; ++i) {
    if (!parse_packet(data.data() + static_cast<size_t>(i) * kSourcePacket, &ts)) return false;
    if (ts.pid != out->ep_pid || !ts.unit_start || ts.payload >= 188) continue;
    size_t header = 0;
    uint64_t pts = 0;
    bool has_pts = false;
    if (!pes_header(ts.p + ts.payload, 188 - ts.payload, &header, &pts, &has_pts) || !has_pts) continue;
    pts_seen.push_back(pts);
    const bool entry = has_video ? ts.random_access : out->entries.empty() || pts >= out->entries.back().pts + 90000;
    if (entry) out->entries.push_back({pts, i});
  }
  if (pts_seen.empty() || out->entries.empty()) return false;
  out->entries.front().spn = 0;
  // With B-frames PTS values arrive out of display order, so the steps make sense only after
  // sorting.
  std::sort(pts_seen.begin(), pts_seen.end());
  uint64_t frame = 0;
  for (size_t i = 1; i < pts_seen.size(); ++i) {
    const uint64_t step = pts_seen[i] - pts_seen[i - 1];
    // The smallest non-zero step is one frame, 3750 ticks at 24 fps. A single PTS leaves it 0,
    // making end_pts equal first_pts.
    if (step > 0 && (frame == 0 || step < frame)) frame = step;
  }
  out->first_pts = pts_seen.front();
  out->end_pts = pts_seen.back() + frame;
  return true;
}

// The sequence runs on across packets from a fixed seed, so a second call with the same PID
// restores the bytes.
void scramble_pid_payload(std::vector<uint8_t>& data, uint16_t pid) {
  uint32_t state = 0x2545f491u;
  TsPacket ts;
  for (size_t at = 0; at + kSourcePacket <= data.size(); at += kSourcePacket) {
    if (!parse_packet(data.data() + at, &ts) || ts.pid != pid || ts.payload >= 188) continue;
    size_t from = ts.payload;
    if (ts.unit_start) {
      size_t header = 0;
      uint64_t pts = 0;
      bool has_pts = false;
      if (!pes_header(ts.p + ts.payload, 188 - ts.payload, &header, &pts, &has_pts)) continue;
      from += header;
    }
    uint8_t* p = data.data() + at + 4;
    for (size_t i = from; i < 188; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      p[i] ^= static_cast<uint8_t>(state);
    }
  }
}

void blank_pid_payload_from(std::vector<uint8_t>& data, uint16_t pid, uint64_t from_pts) {
  bool blanking = false;
  TsPacket ts;
  for (size_t at = 0; at + kSourcePacket <= data.size(); at += kSourcePacket) {
    if (!parse_packet(data.data() + at, &ts) || ts.pid != pid || ts.payload >= 188) continue;
    size_t from = ts.payload;
    if (ts.unit_start) {
      size_t header = 0;
      uint64_t pts = 0;
      bool has_pts = false;
      if (!pes_header(ts.p + ts.payload, 188 - ts.payload, &header, &pts, &has_pts)) continue;
      // Once set, this stays set in file order, so later PES with a lower PTS or none are zeroed
      // too.
      if (has_pts && pts >= from_pts) blanking = true;
      from += header;
    }
    if (!blanking) continue;
    uint8_t* p = data.data() + at + 4;
    // A PES header may extend past this packet; the clamp keeps the fill range valid.
    std::fill(p + std::min<size_t>(from, 188), p + 188, uint8_t{0});
  }
}

}  // namespace ovidra::testing::bluray
