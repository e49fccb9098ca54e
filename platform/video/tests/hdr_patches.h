// Stills of flat colour patches at known light levels for the colour tests: a grey ramp from 0 to
// 1,000 cd/m², the BT.2020 and BT.709 primaries and secondaries, and skin tones, each a 32x32
// square of one BT.2020 colour, as 10-bit 4:2:0 pictures in three encodings: HDR10 (PQ, limited
// range), HLG (limited range) and Dolby Vision profile 5 (a full-range base layer that the RPU
// written here reshapes and rebuilds into the patches). The pictures are encoded losslessly with
// libx265 by the ffmpeg CLI; the Dolby Vision file gets its RPU on every access unit and its
// configuration record here.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/media/tests/dovi_fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
}

namespace ovidra::video::testing {

using Rgb = std::array<double, 3>;

struct Patch {
  const char* name;
  Rgb light;  // BT.2020 linear light, cd/m²
  bool grey;
};

inline constexpr int kPatchSide = 32;
inline constexpr int kColumns = 6;

inline std::vector<Patch> patches() {
  std::vector<Patch> out;
  for (const double nits : {0.0, 0.5, 2.0, 5.0, 10.0, 25.0, 50.0, 100.0, 203.0, 400.0, 700.0, 1000.0}) {
    out.push_back({"grey", {nits, nits, nits}, true});
  }
  // BT.2020 primaries and secondaries at a moderate level.
  out.push_back({"2020 red", {120, 0, 0}, false});
  out.push_back({"2020 green", {0, 120, 0}, false});
  out.push_back({"2020 blue", {0, 0, 120}, false});
  out.push_back({"2020 yellow", {120, 120, 0}, false});
  // BT.709 red, green, blue and cyan (in BT.2020 coordinates: BT.2087's inverse matrix).
  const auto from709 = [](Rgb c) {
    return Rgb{0.6274 * c[0] + 0.3293 * c[1] + 0.0433 * c[2], 0.0691 * c[0] + 0.9195 * c[1] + 0.0114 * c[2],
               0.0164 * c[0] + 0.0880 * c[1] + 0.8956 * c[2]};
  };
  out.push_back({"709 red", from709({100, 0, 0}), false});
  out.push_back({"709 green", from709({0, 100, 0}), false});
  out.push_back({"709 blue", from709({0, 0, 100}), false});
  out.push_back({"709 cyan", from709({0, 100, 100}), false});
  // Skin tones (light, medium, dark) near reference white.
  out.push_back({"skin light", from709({150, 100, 80}), false});
  out.push_back({"skin medium", from709({90, 55, 38}), false});
  out.push_back({"skin dark", from709({40, 22, 14}), false});
  out.push_back({"skin bright", from709({250, 170, 130}), false});
  return out;
}

inline int picture_width() { return kColumns * kPatchSide; }
inline int picture_height() { return static_cast<int>((patches().size() + kColumns - 1) / kColumns) * kPatchSide; }

// ---- Encodings: BT.2020 light to 10-bit Y'CbCr codes ----------------------------------------

inline double pq(double nits) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
               c3 = 2392.0 / 4096 * 32;
  const double y = std::pow(std::max(nits, 0.0) / 10000, m1);
  return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// HLG on a 1,000 cd/m² display: the OOTF undone (gamma 1.2), then the OETF.
inline Rgb hlg(const Rgb& display) {
  const double yd = 0.2627 * display[0] + 0.6780 * display[1] + 0.0593 * display[2];
  const double ys = std::pow(std::max(yd, 1e-12) / 1000, 1 / 1.2);
  Rgb out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const double scene = yd > 0 ? display[k] / 1000 * ys / (yd / 1000) : 0;
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    out[k] = scene <= 1.0 / 12 ? std::sqrt(3 * scene) : a * std::log(12 * scene - b) + c;
  }
  return out;
}

// BT.2020 non-constant-luminance Y'CbCr, 10-bit video range.
inline std::array<int, 3> ycbcr_video(const Rgb& signal) {
  const double y = 0.2627 * signal[0] + 0.6780 * signal[1] + 0.0593 * signal[2];
  const double cb = (signal[2] - y) / 1.8814;
  const double cr = (signal[0] - y) / 1.4746;
  return {static_cast<int>(std::lround(64 + 876 * y)), static_cast<int>(std::lround(512 + 896 * cb)),
          static_cast<int>(std::lround(512 + 896 * cr))};
}

// ---- Dolby Vision: the RPU of the fixture and its inverse ----------------------------------

// Coefficients as the RPU codes them: the YCbCr-to-RGB matrix in 1/8192 (the inverse of the IPT
// matrix), its offsets in 1/2^28, the RGB-to-LMS matrix in 1/16384 (as profile 5 streams carry it).
inline constexpr std::array<int, 9> kYccToRgb{8192, 799, 1681, 8192, -933, 1091, 8192, 267, -5545};
inline constexpr std::array<std::uint32_t, 3> kYccOffset{0, 1u << 27, 1u << 27};
inline constexpr std::array<int, 9> kRgbToLms{7222, 8771, 390, 2654, 12430, 1300, 0, 422, 15962};
inline constexpr int kSourceMaxPq = 3079;  // 1,000 cd/m²
inline constexpr int kSourceMinPq = 62;

// Luma: a square polynomial below the middle pivot, an order-1 MMR piece above it; chroma: a
// straight line of slope 1.1 about the middle (all non-identity).
struct DoviCurves {
  static double luma(double s0, double s1, double s2) {
    if (s0 < 512.0 / 1023) return 0.02 + 0.85 * s0 + 0.1 * s0 * s0;
    return 0.0175 + 0.9 * s0 + 0.02 * s1 - 0.02 * s2 + 0.01 * s0 * s1;
  }
  static double chroma(double s) { return -0.05 + 1.1 * s; }
};

// A coefficient in 1/2^23: integer part (se) and fraction.
inline void write_coef(ovra::media::testing::RpuWriter& w, double value) {
  const auto fixed = static_cast<std::int64_t>(std::llround(value * (1 << 23)));
  w.se(fixed >> 23);
  w.bits(static_cast<std::uint64_t>(fixed & ((1 << 23) - 1)), 23);
}

// The RPU NAL (type 62, with its start code) of the fixture's curves and matrices; a sequence may
// give another source peak (12-bit PQ) and scale the luma curve's slopes by `luma_slope`.
inline std::vector<std::uint8_t> dovi_rpu_nal(int source_max_pq = kSourceMaxPq, double luma_slope = 1) {
  ovra::media::testing::RpuWriter w;
  w.bits(25, 8);   // prefix
  w.bits(2, 6);    // rpu_type
  w.bits(18, 11);  // rpu_format
  w.bits(1, 4);    // vdr_rpu_profile
  w.bits(0, 4);    // vdr_rpu_level
  w.bits(1, 1);    // vdr_seq_info_present
  w.bits(0, 1);    // chroma_resampling_explicit_filter_flag
  w.bits(0, 2);    // coefficient_data_type: fixed point
  w.ue(23);        // coefficient_log2_denom
  w.bits(1, 2);    // vdr_rpu_normalized_idc
  w.bits(1, 1);    // bl_video_full_range_flag
  w.ue(2);         // bl_bit_depth_minus8
  w.ue(2);         // el_bit_depth_minus8
  w.ue(4);         // vdr_bit_depth_minus8
  w.bits(0, 1);    // spatial_resampling_filter_flag
  w.bits(0, 3);    // reserved
  w.bits(0, 1);    // el_spatial_resampling_filter_flag
  w.bits(1, 1);    // disable_residual_flag
  w.bits(1, 1);    // vdr_dm_metadata_present
  w.bits(0, 1);    // use_prev_vdr_rpu
  w.ue(0);         // vdr_rpu_id
  w.ue(0);         // mapping_color_space
  w.ue(0);         // mapping_chroma_format_idc
  // Pivots: luma 0, 512, 1023; chroma 0, 1023.
  w.ue(1);
  w.bits(0, 10);
  w.bits(512, 10);
  w.bits(511, 10);
  for (int c = 1; c < 3; ++c) {
    w.ue(0);
    w.bits(0, 10);
    w.bits(1023, 10);
  }
  w.ue(0);  // num_x_partitions_minus1
  w.ue(0);  // num_y_partitions_minus1
  // Luma piece 0: polynomial of order 2.
  w.ue(0);
  w.ue(1);
  write_coef(w, 0.02);
  write_coef(w, 0.85 * luma_slope);
  write_coef(w, 0.1);
  // Luma piece 1: MMR of order 1.
  w.ue(1);
  w.bits(0, 2);
  write_coef(w, 0.0175);
  for (const double k : {0.9 * luma_slope, 0.02, -0.02, 0.01, 0.0, 0.0, 0.0}) write_coef(w, k);
  for (int c = 1; c < 3; ++c) {
    w.ue(0);
    w.ue(0);
    w.bits(0, 1);  // linear_interp_flag
    write_coef(w, -0.05);
    write_coef(w, 1.1);
  }
  // Display management: the colour matrices and the source's light range.
  w.ue(0);  // affected_dm_metadata_id
  w.ue(0);  // current_dm_metadata_id
  w.ue(0);  // scene_refresh_flag
  for (const int v : kYccToRgb) w.bits(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 16);
  for (const std::uint32_t v : kYccOffset) w.bits(v, 32);
  for (const int v : kRgbToLms) w.bits(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 16);
  w.bits(65535, 16);  // signal_eotf
  w.bits(0, 16);
  w.bits(0, 16);
  w.bits(0, 32);
  w.bits(12, 5);  // signal_bit_depth
  w.bits(0, 2);   // signal_color_space
  w.bits(0, 2);   // signal_chroma_format
  w.bits(1, 2);   // signal_full_range_flag
  w.bits(kSourceMinPq, 12);
  w.bits(static_cast<std::uint64_t>(source_max_pq), 12);
  w.bits(42, 10);  // source_diagonal
  w.ue(0);         // no extension blocks
  std::vector<std::uint8_t> nal = {0, 0, 0, 1, 0x7C, 0x01};
  const std::vector<std::uint8_t> payload = w.finish();
  nal.insert(nal.end(), payload.begin(), payload.end());
  return nal;
}

inline std::array<double, 9> inverse3(const std::array<double, 9>& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
          (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

inline Rgb times(const std::array<double, 9>& m, const Rgb& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The base-layer codes (full range, 10 bit) that the RPU rebuilds into `light`: BT.2020 light to
// LMS (the inverse of the fixed LMS-to-RGB matrix times the stream's RGB-to-LMS), PQ, the inverse
// of the YCbCr-to-RGB matrix plus its offsets, and the curves solved backwards.
inline std::array<int, 3> dovi_base_codes(const Rgb& light) {
  const std::array<double, 9> hpe{3.0644188,  -2.1659768,  0.10155817,   -0.65612103, 1.7855412,
                                  -0.1294375, 0.017363209, -0.047251541, 1.0300425};
  std::array<double, 9> to_lms{};
  for (std::size_t i = 0; i < 9; ++i) to_lms[i] = kRgbToLms[i] / 16384.0;
  std::array<double, 9> lms_to_rgb{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) lms_to_rgb[static_cast<std::size_t>(r * 3 + c)] += hpe[r * 3 + k] * to_lms[k * 3 + c];
  const Rgb lms = times(inverse3(lms_to_rgb), light);
  const Rgb lms_signal{pq(lms[0]), pq(lms[1]), pq(lms[2])};
  std::array<double, 9> ycc{};
  for (std::size_t i = 0; i < 9; ++i) ycc[i] = kYccToRgb[i] / 8192.0;
  Rgb reshaped = times(inverse3(ycc), lms_signal);
  for (std::size_t k = 0; k < 3; ++k) reshaped[k] += kYccOffset[k] / double(1 << 28);
  const double s1 = (reshaped[1] + 0.05) / 1.1;
  const double s2 = (reshaped[2] + 0.05) / 1.1;
  double lo = 0;
  double hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (DoviCurves::luma(mid, s1, s2) < reshaped[0] ? lo : hi) = mid;
  }
  const auto code = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 1023)); };
  return {code(lo), code(s1), code(s2)};
}

// ---- The pictures and the files ------------------------------------------------------------

enum class Encoding { kHdr10, kHlg, kDolbyVision, kSdr };

// SDR: the light as BT.709 relative to a 203 cd/m² white, clipped, 2.4 gamma, BT.709 Y'CbCr in
// 8-bit video range.
inline std::array<int, 3> sdr_codes(const Rgb& light) {
  const Rgb linear{1.6605 * light[0] - 0.5876 * light[1] - 0.0728 * light[2],
                   -0.1246 * light[0] + 1.1329 * light[1] - 0.0083 * light[2],
                   -0.0182 * light[0] - 0.1006 * light[1] + 1.1187 * light[2]};
  Rgb e{};
  for (std::size_t k = 0; k < 3; ++k) e[k] = std::pow(std::clamp(linear[k] / 203, 0.0, 1.0), 1 / 2.4);
  const double y = 0.2126 * e[0] + 0.7152 * e[1] + 0.0722 * e[2];
  return {static_cast<int>(std::lround(16 + 219 * y)), static_cast<int>(std::lround(128 + 224 * (e[2] - y) / 1.8556)),
          static_cast<int>(std::lround(128 + 224 * (e[0] - y) / 1.5748))};
}

// What an exact BT.709 decoder makes of SDR codes: display signal 0..1.
inline Rgb sdr_decoded(const std::array<int, 3>& codes) {
  const double y = (codes[0] - 16) / 219.0;
  const double cb = (codes[1] - 128) / 224.0;
  const double cr = (codes[2] - 128) / 224.0;
  const double r = y + 1.5748 * cr;
  const double b = y + 1.8556 * cb;
  const double g = (y - 0.2126 * r - 0.0722 * b) / 0.7152;
  return {std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0)};
}

// One raw yuv420p10le picture of the patches (yuv420p for SDR).
inline std::vector<std::uint8_t> patch_picture(Encoding encoding) {
  const int w = picture_width();
  const int h = picture_height();
  const bool sdr = encoding == Encoding::kSdr;
  std::vector<std::uint16_t> y(static_cast<std::size_t>(w * h), encoding == Encoding::kDolbyVision ? 0 : sdr ? 16 : 64);
  std::vector<std::uint16_t> cb(static_cast<std::size_t>(w * h / 4), sdr ? 128 : 512);
  std::vector<std::uint16_t> cr(static_cast<std::size_t>(w * h / 4), sdr ? 128 : 512);
  const std::vector<Patch> all = patches();
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::array<int, 3> codes{};
    switch (encoding) {
      case Encoding::kHdr10:
        codes = ycbcr_video({pq(all[i].light[0]), pq(all[i].light[1]), pq(all[i].light[2])});
        break;
      case Encoding::kHlg:
        codes = ycbcr_video(hlg(all[i].light));
        break;
      case Encoding::kDolbyVision:
        codes = dovi_base_codes(all[i].light);
        break;
      case Encoding::kSdr:
        codes = sdr_codes(all[i].light);
        break;
    }
    const int x0 = static_cast<int>(i % kColumns) * kPatchSide;
    const int y0 = static_cast<int>(i / kColumns) * kPatchSide;
    for (int yy = 0; yy < kPatchSide; ++yy) {
      for (int xx = 0; xx < kPatchSide; ++xx) {
        y[static_cast<std::size_t>((y0 + yy) * w + x0 + xx)] = static_cast<std::uint16_t>(codes[0]);
      }
    }
    for (int yy = 0; yy < kPatchSide / 2; ++yy) {
      for (int xx = 0; xx < kPatchSide / 2; ++xx) {
        const auto at = static_cast<std::size_t>((y0 / 2 + yy) * (w / 2) + x0 / 2 + xx);
        cb[at] = static_cast<std::uint16_t>(codes[1]);
        cr[at] = static_cast<std::uint16_t>(codes[2]);
      }
    }
  }
  std::vector<std::uint8_t> bytes;
  for (const auto* plane : {&y, &cb, &cr}) {
    for (const std::uint16_t v : *plane) {
      bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
      if (!sdr) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return bytes;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// Copies the video of `in` to `out` with an RPU (a length-prefixed NAL) after every access unit,
// `rpu_of(n)` for the n-th (the fixture's own by default), and a profile 5 configuration record
// (level 6, no compatibility) on the stream.
inline bool add_dolby_vision(const std::filesystem::path& in, const std::filesystem::path& out,
                             const std::function<std::vector<std::uint8_t>(int)>& rpu_of = {}) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, in.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatContext* output = nullptr;
  bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
            avformat_alloc_output_context2(&output, nullptr, "matroska", out.c_str()) >= 0;
  AVStream* stream = ok ? avformat_new_stream(output, nullptr) : nullptr;
  ok = stream && avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar) >= 0;
  if (ok) {
    stream->time_base = input->streams[0]->time_base;
    std::size_t size = 0;
    AVDOVIDecoderConfigurationRecord* record = av_dovi_alloc(&size);
    ok = record != nullptr;
    if (ok) {
      record->dv_version_major = 1;
      record->dv_profile = 5;
      record->dv_level = 6;
      record->rpu_present_flag = 1;
      record->bl_present_flag = 1;
      ok = av_stream_add_side_data(stream, AV_PKT_DATA_DOVI_CONF, reinterpret_cast<std::uint8_t*>(record), size) >= 0;
      if (!ok) av_free(record);
    }
  }
  ok = ok && avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
  const std::vector<std::uint8_t> fixed = dovi_rpu_nal();
  AVPacket* packet = av_packet_alloc();
  int number = 0;
  while (ok && av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == 0) {
      std::vector<std::uint8_t> rpu = rpu_of ? rpu_of(number++) : fixed;
      rpu.erase(rpu.begin(), rpu.begin() + 4);  // the start code becomes the length
      const int at = packet->size;
      ok = av_grow_packet(packet, static_cast<int>(rpu.size() + 4)) >= 0;
      if (ok) {
        const auto length = static_cast<std::uint32_t>(rpu.size());
        for (int k = 0; k < 4; ++k) packet->data[at + k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
        std::memcpy(packet->data + at + 4, rpu.data(), rpu.size());
        if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;  // no reordering: bframes=0
        av_packet_rescale_ts(packet, input->streams[0]->time_base, stream->time_base);
        packet->stream_index = 0;
        ok = av_interleaved_write_frame(output, packet) >= 0;
      }
    }
    av_packet_unref(packet);
  }
  ok = ok && av_write_trailer(output) >= 0;
  av_packet_free(&packet);
  if (output && output->pb) avio_closep(&output->pb);
  avformat_free_context(output);
  avformat_close_input(&input);
  return ok;
}

// Writes the still (`frames` pictures at 25 fps, lossless) as Matroska to `out`, with the ffmpeg
// CLI `ffmpeg`.
inline bool make_patch_file(Encoding encoding, const std::filesystem::path& folder, const std::string& ffmpeg,
                            int frames, const std::filesystem::path& out) {
  const std::filesystem::path raw = folder / "patches.yuv";
  {
    std::ofstream file(raw, std::ios::binary);
    const std::vector<std::uint8_t> picture = patch_picture(encoding);
    for (int i = 0; i < frames; ++i)
      file.write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
  }
  std::string params =
      "log-level=error:lossless=1:keyint=25:bframes=0:repeat-headers=1:colorprim=bt2020:colormatrix=bt2020nc";
  switch (encoding) {
    case Encoding::kHdr10:
      params +=
          ":transfer=smpte2084:hdr10=1:master-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(10000000,"
          "50):max-cll=1000,400";
      break;
    case Encoding::kHlg:
      params += ":transfer=arib-std-b67";
      break;
    case Encoding::kDolbyVision:
      params += ":transfer=smpte2084:range=full";
      break;
    case Encoding::kSdr:
      break;
  }
  const std::string size = std::to_string(picture_width()) + "x" + std::to_string(picture_height());
  const std::string input =
      "'" + ffmpeg + "' -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p10le -s " + size +
      " -r 25 -i '" + raw.string() + "' -c:v libx265 -preset ultrafast -x265-params '" + params + "'";
  if (encoding == Encoding::kSdr) {
    return run("'" + ffmpeg + "' -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + size +
               " -r 25 -i '" + raw.string() +
               "' -c:v libx264 -preset ultrafast -qp 0 -color_primaries bt709 -color_trc bt709 -colorspace bt709 '" +
               out.string() + "'") == 0;
  }
  if (encoding != Encoding::kDolbyVision) return run(input + " '" + out.string() + "'") == 0;
  const std::filesystem::path base = folder / "base.mkv";
  return run(input + " '" + base.string() + "'") == 0 && add_dolby_vision(base, out);
}

// ---- Reading a rendering ----------------------------------------------------------------

// The mean display signal (0..1) of the middle 12x12 of each patch in a packed picture.
template <typename Sample>
inline std::vector<Rgb> patch_means(const Sample* pixels, std::size_t row_samples, double full_scale, std::size_t red,
                                    std::size_t blue) {
  std::vector<Rgb> out;
  const std::size_t count = patches().size();
  for (std::size_t i = 0; i < count; ++i) {
    const int x0 = static_cast<int>(i % kColumns) * kPatchSide + 10;
    const int y0 = static_cast<int>(i / kColumns) * kPatchSide + 10;
    Rgb sum{};
    for (int y = y0; y < y0 + 12; ++y) {
      for (int x = x0; x < x0 + 12; ++x) {
        const Sample* p = pixels + static_cast<std::size_t>(y) * row_samples + static_cast<std::size_t>(x) * 4;
        sum[0] += p[red];
        sum[1] += p[1];
        sum[2] += p[blue];
      }
    }
    out.push_back({sum[0] / 144 / full_scale, sum[1] / 144 / full_scale, sum[2] / 144 / full_scale});
  }
  return out;
}

// The reference rendering of a file's first picture, through `out`: FFmpeg's libplacebo filter
// (BT.2390, a BT.709 / BT.1886 display, Dolby Vision applied, no peak detection) on a software
// Vulkan device.
inline std::optional<std::vector<Rgb>> reference_rendering(const std::string& ffmpeg, const std::filesystem::path& file,
                                                           const std::filesystem::path& out) {
  const std::string command =
      "'" + ffmpeg + "' -nostdin -hide_banner -loglevel error -y -init_hw_device vulkan -i '" + file.string() +
      "' -vf 'hwupload,libplacebo=format=rgba64le:colorspace=gbr:color_primaries=bt709:color_trc=bt709:range=full:"
      "tonemapping=bt.2390:peak_detect=0:apply_dolbyvision=1,hwdownload,format=rgba64le' -frames:v 1 -f rawvideo '" +
      out.string() + "'";
  if (run(command) != 0) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(picture_width() * picture_height() * 4));
  in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * 2));
  if (!in) return std::nullopt;
  return patch_means(pixels.data(), static_cast<std::size_t>(picture_width()) * 4, 65535, 0, 2);
}

}  // namespace ovidra::video::testing
