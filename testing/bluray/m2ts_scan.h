// Reads what a clip information file needs from a Blu-ray transport stream (192-byte source
// packets: a 4-byte arrival time stamp, then a 188-byte TS packet): the packet count, the PMT's
// streams, the presentation span and the entry points of the clip. Also rewrites the payload of one
// PID in place for fault fixtures.
//
// Entry points are the PES starts of the video PID whose packet carries the random-access indicator
// (FFmpeg sets it on keyframes); a clip without video uses the first audio PID, one entry per second.
// The first entry is moved to packet 0 so that reading from it also delivers the PAT and PMT.
#pragma once

#include <cstdint>
#include <vector>

namespace ovidra::testing::bluray {

inline constexpr int kSourcePacket = 192;

struct ClipStream {
  uint16_t pid = 0;
  uint8_t stream_type = 0;  // as the PMT says: 0x1b H.264, 0x81 AC-3, 0x82 DTS, 0x90 PGS, ...
};

struct EntryPoint {
  uint64_t pts = 0;  // 90 kHz
  uint32_t spn = 0;  // source packet number of the PES start
};

struct ClipScan {
  uint32_t packets = 0;
  uint16_t pmt_pid = 0;
  uint16_t pcr_pid = 0;
  std::vector<ClipStream> streams;
  uint16_t ep_pid = 0;
  uint8_t ep_stream_type = 1;  // 1 video, 3 audio
  std::vector<EntryPoint> entries;
  uint64_t first_pts = 0;  // 90 kHz, lowest PTS of the entry-point PID
  uint64_t end_pts = 0;    // 90 kHz, highest PTS plus one frame
};

// false when the data is not whole 192-byte packets with TS sync bytes, or has no PMT or no PES
// with a PTS on the entry-point PID.
bool scan_m2ts(const std::vector<uint8_t>& data, ClipScan* out);

// XORs every PES payload byte of `pid` (PES headers kept) with a fixed pseudo-random sequence: the
// stream stays in its place and keeps its timestamps, its content is gone.
void scramble_pid_payload(std::vector<uint8_t>& data, uint16_t pid);
// Zeroes the PES payload of `pid` (PES headers kept) in every PES from the first whose PTS is
// `from_pts` (90 kHz) or later: the packets and their timestamps stay, nothing decodes from them.
void blank_pid_payload_from(std::vector<uint8_t>& data, uint16_t pid, uint64_t from_pts);

}  // namespace ovidra::testing::bluray
