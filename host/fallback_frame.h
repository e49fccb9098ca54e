// PlaybackCoreVideoFrame: the picture the page draws itself when the window shows no native video,
// made from a decoded frame of the core's video thread (callback slot 1).
//
// frame_to_rgba converts a supported layout into a small RGBA image (at most 960 x 540, nearest
// neighbour, BT.709 from 1280 pixels wide, BT.601 below) or, for a software frame it cannot
// convert, copies the frame's own planes ("raw"). Pixel-format codes are FFmpeg's as linked: a
// code is converted only when the linked FFmpeg names the layout the converter reads, and a raw
// copy takes each plane's row count from the linked FFmpeg's description of the code, so no byte
// outside a plane is read. Rows are walked by their signed stride (bottom-up frames included).
// Nothing comes back for a frame too small, too large, of unknown geometry or a refused hardware
// picture. Each frame made takes the next number of `sequence`. Pure apart from that; any thread.
//
// Wire forms: to_json (keys sequence, width, height, format, pts, linesize, planes; plane bytes as
// numbers) and to_binary (the "OVRAVFR1" header of 80 little-endian bytes, then the planes),
// which from_binary reads back.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/ovidra_core_frames.h"

namespace ovidra::coreovra {

inline constexpr std::int32_t kRgbaFormat = 26;

struct PlaybackCoreVideoFrame {
  std::array<std::int32_t, 4> linesize{};
  std::array<std::vector<std::uint8_t>, 4> planes;
  std::uint64_t sequence = 0;
  double pts = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t format = 0;
};

struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const OutputSize&) const = default;
};
// The size a source of `width` x `height` is converted to: never enlarged, within 960 x 540.
OutputSize fallback_output_size(std::uint32_t width, std::uint32_t height);

std::optional<PlaybackCoreVideoFrame> frame_to_rgba(const FfiVideoFrame& frame, std::atomic<std::uint64_t>& sequence);

// "null" for no frame.
std::string to_json(const std::optional<PlaybackCoreVideoFrame>& frame);
std::vector<std::uint8_t> to_binary(const PlaybackCoreVideoFrame& frame);
// The frame to_binary wrote; nothing for bytes that are not one whole such frame.
std::optional<PlaybackCoreVideoFrame> from_binary(std::string_view bytes);

}  // namespace ovidra::coreovra
