/*
 * Opens a local media file and turns the picture nearest a requested time into upright, tightly
 * packed RGB. State owns the demuxer, the decoder and one deadline, which both libavformat's
 * interrupt callback and the decode loop read, so a new deadline has to be stored before each
 * blocking step. A frame request seeks, decodes forward, scales or colour-renders the picture,
 * then flushes the decoder and finally rotates the result. A file without a decodable video stream
 * still opens, and can then answer for its duration and cover picture.
 */
#include "platform/stills/media_frames.h"

#include "platform/stills/frame_buffers.h"
#include "platform/video/decoded_picture.h"
#include "platform/video/hevc_sample_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovidra::stills {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// `opaque` points at State::deadline rather than at a copy, so storing a new time there re-arms
// the callback without installing it again. A nonzero answer makes libavformat give up its
// blocking call with AVERROR_EXIT.
int past_deadline(void* opaque) {
  const auto* deadline = static_cast<const SteadyTime*>(opaque);
  return std::chrono::steady_clock::now() > *deadline ? 1 : 0;
}

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// Clockwise quarter turns of the stream's display matrix: 0, 1, 2 or 3.
int quarter_turns(const AVStream* stream) {
  const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix == nullptr) return 0;
  // libavutil measures the angle counterclockwise; the minus sign makes it clockwise. A singular
  // matrix gives NaN, which lround could not convert meaningfully, hence the check that follows.
  const double angle = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (!std::isfinite(angle)) return 0;
  // The remainder keeps the sign of the angle, so negative turns are lifted into 0 to 3: an angle
  // of -90 gives -1, then 3.
  const long turns = std::lround(angle / 90.0) % 4;
  return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

// Moves each pixel to its place after `turns` clockwise quarter turns. The input has to be packed,
// three bytes a pixel with no row padding, because offsets are computed from the width alone.
RgbImage rotated(const RgbImage& in, int turns) {
  if (turns == 0) return in;
  RgbImage out;
  out.width = turns % 2 ? in.height : in.width;
  out.height = turns % 2 ? in.width : in.height;
  out.pixels.resize(in.pixels.size());
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      int nx = x, ny = y;
      // For a 4 × 2 picture turned once, the output is 2 × 4 and the top left pixel (0, 0) lands
      // at (1, 0), the top right. With three turns it lands at (0, 3), the bottom left.
      if (turns == 1) nx = in.height - 1 - y, ny = x;
      if (turns == 2) nx = in.width - 1 - x, ny = in.height - 1 - y;
      if (turns == 3) nx = y, ny = in.width - 1 - x;
      const auto from =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(in.width) + static_cast<std::size_t>(x)) * 3;
      const auto to =
          (static_cast<std::size_t>(ny) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(nx)) * 3;
      std::copy_n(in.pixels.begin() + static_cast<std::ptrdiff_t>(from), 3,
                  out.pixels.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

// An HDR, wide-gamut or Dolby Vision picture as the player window shows it (decoded_picture.h),
// at the image's size; nothing for any other picture.
std::optional<RgbImage> shown_pixels(const AVFrame* frame, int width, int height) {
  FfiVideoFrame described{};
  if (!video::describe_decoded_frame(*frame, described)) return std::nullopt;
  const std::optional<video::RgbaImage> rgba = video::render_shown_picture(described, {width, height});
  // The caller has already settled the size, so a rendering of any other size is refused here and
  // the caller goes on to libswscale.
  if (!rgba || rgba->width != width || rgba->height != height) return std::nullopt;
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  std::uint8_t* to = image.pixels.data();
  for (int y = 0; y < height; ++y) {
    // Rows are found through the stride, since the RGBA rows may be padded; the inner loop copies
    // three bytes of every four and so leaves out alpha.
    const std::uint8_t* from = rgba->pixels.data() + static_cast<std::size_t>(y) * rgba->stride;
    for (int x = 0; x < width; ++x, from += 4, to += 3) std::copy_n(from, 3, to);
  }
  return image;
}

// Scales a frame to fit a square of side `box`, trying the colour path first and using libswscale
// when that has nothing to give.
std::optional<RgbImage> fitted_pixels(const AVFrame* frame, int box) {
  if (frame->width <= 0 || frame->height <= 0) return std::nullopt;
  // Capped at 1, so small pictures are not enlarged. A 1920 × 1080 frame in a box of 480 has
  // ratios 0.25 and 0.44; the smaller wins and gives 480 × 270.
  const double factor =
      std::min(1.0, std::min(static_cast<double>(box) / frame->width, static_cast<double>(box) / frame->height));
  RgbImage image;
  // A very flat or narrow picture can round to nothing: 4000 × 2 in a box of 480 has factor 0.12
  // and a height of 0.24, which is raised to 1.
  image.width = std::max(1, static_cast<int>(std::lround(frame->width * factor)));
  image.height = std::max(1, static_cast<int>(std::lround(frame->height * factor)));
  if (std::optional<RgbImage> shown = shown_pixels(frame, image.width, image.height)) return shown;
  SwsContext* scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      image.width, image.height, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return std::nullopt;
  // libswscale's vectorised paths write each row in blocks of 16 pixels, past a picture's right
  // edge: it writes into rows padded to 64 bytes, which are packed afterwards.
  const std::size_t packed = static_cast<std::size_t>(image.width) * 3;
  // Rounds up to a multiple of 64: a row 480 pixels wide needs 1440 bytes and gets 1472.
  const std::size_t stride = (packed + 63) / 64 * 64;
  const auto height = static_cast<std::size_t>(image.height);
  image.pixels.resize(stride * height);
  std::uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
  sws_freeContext(scaler);
  if (rows <= 0) return std::nullopt;
  // Row 0 is already in place. Rows must be moved in ascending order, because each destination
  // ends at or before the start of the next unmoved row. A row's source and destination can
  // overlap, which is why this is memmove and not memcpy.
  for (std::size_t row = 1; row < height; ++row) {
    std::memmove(image.pixels.data() + row * packed, image.pixels.data() + row * stride, packed);
  }
  image.pixels.resize(packed * height);
  return image;
}

}  // namespace

struct MediaStillSource::State {
  // Members are destroyed after the destructor's body has run, so this object outlives the decoder
  // that is freed there.
  OwnFrameBuffers frame_buffers;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  // Stays -1 until a decoder has been opened; has_video tests only this, and frame_at relies on it
  // before touching `decoder`.
  int video_stream = -1;
  // Dolby Vision without an HDR10 or SDR base layer (profile 5): its picture is only shown rebuilt.
  bool rebuilt_only = false;
  // The interrupt callback holds this field's address. State stays at one heap address while its
  // unique_ptr is moved, so the pointer remains valid.
  SteadyTime deadline;
  std::chrono::steady_clock::duration frame_deadline{};

  ~State() {
    // Both calls accept a null pointer, so a State abandoned halfway through open is released the
    // same way as a complete one.
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // Decodes from the current read position up to the first frame at or after `wanted` (stream
  // time base); the last frame decoded when the stream ends first.
  Frame decode_until(std::int64_t wanted) {
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    Frame last;
    bool draining = false;
    while (true) {
      // Decoding does not pass through the demuxer's interrupt callback, so the deadline is also
      // checked here on each round.
      if (past_deadline(&deadline)) return nullptr;
      // Frames are taken out before more packets go in, so a packet is sent only once the decoder
      // has reported that it needs input.
      const int received = avcodec_receive_frame(decoder, frame.get());
      if (received == 0) {
        const std::int64_t pts = frame->best_effort_timestamp;
        // A frame without a timestamp cannot be compared with `wanted`, so it is accepted rather
        // than risk decoding to the end of the file.
        if (pts == AV_NOPTS_VALUE || pts >= wanted) return frame;
        // The clone holds its own reference to the picture, so `frame` can be emptied and reused.
        // Only the newest early frame is kept; replacing it releases the one before.
        last.reset(av_frame_clone(frame.get()));
        av_frame_unref(frame.get());
        continue;
      }
      // `last` is null when nothing was decoded, which the caller sees as no frame.
      if (received == AVERROR_EOF || draining) return last;
      if (received != AVERROR(EAGAIN)) return last;
      const int read = av_read_frame(format, packet.get());
      if (read < 0) {
        // AVERROR_EXIT comes from the interrupt callback and ends the search without a picture.
        // Any other read failure is treated like the end of the file.
        if (read == AVERROR_EXIT) return nullptr;
        // A null packet starts draining, which brings out frames the decoder was holding for
        // reordering. Afterwards it accepts no packets until it is flushed, as frame_at does after
        // each request.
        avcodec_send_packet(decoder, nullptr);
        draining = true;
        continue;
      }
      if (packet->stream_index == video_stream) avcodec_send_packet(decoder, packet.get());
      av_packet_unref(packet.get());
    }
  }
};

MediaStillSource::MediaStillSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
MediaStillSource::~MediaStillSource() = default;

std::unique_ptr<MediaStillSource> MediaStillSource::open(const std::string& path, StillDeadlines deadlines) {
  // Only regular files: opening a pipe or a device could block before any deadline applies.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  auto state = std::make_unique<State>();
  state->format = avformat_alloc_context();
  if (state->format == nullptr) return nullptr;
  state->frame_deadline = deadlines.frame;
  // Set before the callback is installed, and covers both opening and probing.
  state->deadline = std::chrono::steady_clock::now() + deadlines.open;
  state->format->interrupt_callback = AVIOInterruptCB{past_deadline, &state->deadline};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The explicit prefix keeps a name containing a colon, such as "a:b.mp4", from being read as a
  // protocol.
  const std::string url = "file:" + path;
  const int opened = avformat_open_input(&state->format, url.c_str(), nullptr, &options);
  // libavformat leaves the options it did not use in the dictionary, so it is freed whether or not
  // opening succeeded.
  av_dict_free(&options);
  if (opened < 0) return nullptr;  // avformat_open_input freed the context
  if (avformat_find_stream_info(state->format, nullptr) < 0) return nullptr;

  for (unsigned i = 0; i < state->format->nb_streams; ++i) {
    const AVStream* stream = state->format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) continue;
    state->decoder = avcodec_alloc_context3(codec);
    if (state->decoder == nullptr || avcodec_parameters_to_context(state->decoder, stream->codecpar) < 0) {
      // Freeing also resets the pointer to null, so the next candidate stream starts from an empty
      // decoder slot.
      avcodec_free_context(&state->decoder);
      continue;
    }
    // Frame threading would hold back about one picture per thread, which costs time and memory
    // when just one is wanted.
    state->decoder->thread_type = FF_THREAD_SLICE;
    state->frame_buffers.attach(state->decoder);
    if (avcodec_open2(state->decoder, codec, nullptr) < 0) {
      avcodec_free_context(&state->decoder);
      continue;
    }
    state->video_stream = static_cast<int>(i);
    std::size_t size = 0;
    const std::uint8_t* record = av_stream_get_side_data(stream, AV_PKT_DATA_DOVI_CONF, &size);
    // The record is read as a struct only if the side data is at least that long.
    if (record && size >= sizeof(AVDOVIDecoderConfigurationRecord)) {
      const auto* dovi = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(record);
      state->rebuilt_only = dovi->rpu_present_flag && dovi->dv_bl_signal_compatibility_id == 0;
    }
    break;
  }
  // `video_stream` may still be -1 here: an audio file with cover art is a valid source without
  // frames.
  return std::unique_ptr<MediaStillSource>(new MediaStillSource(std::move(state)));
}

std::optional<double> MediaStillSource::duration() const {
  const std::int64_t duration = state_->format->duration;
  if (duration == AV_NOPTS_VALUE || duration <= 0) return std::nullopt;
  // Container durations count in units of AV_TIME_BASE, a millionth of a second: 12500000 becomes
  // 12.5.
  const double seconds = static_cast<double>(duration) / AV_TIME_BASE;
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

bool MediaStillSource::has_video() const { return state_->video_stream >= 0; }

std::optional<RgbImage> MediaStillSource::frame_at(double seconds, int box) {
  if (!has_video() || !std::isfinite(seconds)) return std::nullopt;
  // Its base layer alone would show false colours; the core's preview picture can stand in.
  if (state_->rebuilt_only && !video::current_color_block_filler()) return std::nullopt;
  state_->deadline = std::chrono::steady_clock::now() + state_->frame_deadline;
  const AVStream* stream = state_->format->streams[state_->video_stream];
  const double tolerance = 1.0 / 24.0;
  // Stream timestamps need not begin at zero, so requested times are offset by the stream's start.
  const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const std::int64_t target =
      start + av_rescale_q(std::llround(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
  // Allowing 1/24 s accepts a frame that begins just before the requested time. At 10 s with a
  // 1/90000 time base and start 0, `target` is 900000 and `wanted` 896250.
  const std::int64_t wanted = start + av_rescale_q(std::llround(std::max(0.0, seconds - tolerance) * AV_TIME_BASE),
                                                   AV_TIME_BASE_Q, stream->time_base);
  if (av_seek_frame(state_->format, state_->video_stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
    // When the container cannot seek to the target, decoding is tried from the stream's start
    // instead, within the same deadline.
    av_seek_frame(state_->format, state_->video_stream, start, AVSEEK_FLAG_BACKWARD);
  }
  std::optional<RgbImage> pixels;
  // The frame lives only as long as this statement, so its picture is released before the flush
  // and drop_pictures below.
  if (const Frame frame = state_->decode_until(wanted)) pixels = fitted_pixels(frame.get(), box);
  // The decoder is left flushed, so the next seek starts clean and an open source keeps no pictures
  // between frames (a 1080p decoder's are tens of MB).
  avcodec_flush_buffers(state_->decoder);
  state_->frame_buffers.drop_pictures();
  if (!pixels) return std::nullopt;
  // Turning after scaling is cheaper and still fits, because the box is square.
  return rotated(*pixels, quarter_turns(stream));
}

// Copies the bytes, since the attached packet belongs to the demuxer and goes away with it.
std::optional<std::string> MediaStillSource::cover_picture() const {
  for (unsigned i = 0; i < state_->format->nb_streams; ++i) {
    const AVStream* stream = state_->format->streams[i];
    if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0) continue;
    return std::string(reinterpret_cast<const char*>(stream->attached_pic.data),
                       static_cast<std::size_t>(stream->attached_pic.size));
  }
  return std::nullopt;
}

}  // namespace ovidra::stills
