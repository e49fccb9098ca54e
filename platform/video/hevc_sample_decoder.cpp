/*
 * Feeds HEVC samples to one libavcodec context and turns the frames it returns into picture
 * samples. decode() opens the context when there is none or the hvcC record differs, skips samples
 * until a keyframe, sends a packet and lets receive() collect the frames that are ready. held_
 * gains a presentation time once its packet is accepted and loses one for each frame received,
 * which is what earliest_held() reads. drain() and flush() empty that set and make decode() wait
 * for a keyframe again.
 */
#include "platform/video/hevc_sample_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/video/sample_from_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace ovidra::video {
namespace {

constexpr AVRational kTimeBase{1, kVideoTimescale};

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// An invalid time becomes libavcodec's "no timestamp" mark, so that it is not taken for a real
// tick count.
std::int64_t ticks_or_none(const MediaTime& time) { return time.valid ? time.value : AV_NOPTS_VALUE; }

std::atomic<ColorBlockFiller> color_block_filler{nullptr};

// The decoded picture as the core would hand it over, so that it takes the same copy and colour
// rules as every decoded frame.
Ref<SampleBuffer> picture_sample(const AVFrame& frame) {
  FfiVideoFrame f{};
  if (frame.format == AV_PIX_FMT_YUV420P10LE) {
    f.pixel_format = OVRA_PIX_FMT_YUV420P10LE;
  } else if (frame.format == AV_PIX_FMT_YUV420P) {
    f.pixel_format = OVRA_PIX_FMT_YUV420P;
  } else {
    // An empty sample makes receive() end with a failure that names the pixel format.
    return {};
  }
  for (int i = 0; i < 3; ++i) {
    f.planes[i] = frame.data[i];
    f.linesizes[i] = frame.linesize[i];
  }
  f.width = frame.width;
  f.height = frame.height;
  const std::int64_t pts = frame.best_effort_timestamp;
  f.pts = pts == AV_NOPTS_VALUE ? 0.0 : double(pts) / kVideoTimescale;
  f.duration = frame.pkt_duration > 0 ? double(frame.pkt_duration) / kVideoTimescale : 0.0;
  f.color_primaries = frame.color_primaries;
  f.color_transfer = frame.color_trc;
  f.color_matrix = frame.colorspace;
  f.color_range = frame.color_range;
  f.dolby_vision_metadata_present = av_frame_get_side_data(&frame, AV_FRAME_DATA_DOVI_METADATA) ? 1 : 0;
  // Loaded once, so the pointer tested is the pointer called even if another thread sets a new one
  // meanwhile.
  if (const ColorBlockFiller fill = color_block_filler.load()) fill(&frame, &f.color);
  return sample_from_frame(f).sample;
}

}  // namespace

void set_color_block_filler(ColorBlockFiller filler) { color_block_filler.store(filler); }

ColorBlockFiller current_color_block_filler() { return color_block_filler.load(); }

HevcSampleDecoder::HevcSampleDecoder() : packet_(av_packet_alloc()), frame_(av_frame_alloc()) {}

HevcSampleDecoder::~HevcSampleDecoder() {
  close();
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

void HevcSampleDecoder::close() {
  avcodec_free_context(&context_);
  hvcc_.clear();
  held_.clear();
  awaiting_keyframe_ = true;
}

bool HevcSampleDecoder::open(const FormatDescription& format, std::string& failure) {
  close();
  const std::vector<std::uint8_t>* hvcc = format.atom("hvcC");
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (!hvcc || !codec || !packet_ || !frame_) {
    failure = !hvcc ? "no hvcC record" : "no HEVC decoder";
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  if (!context_) {
    failure = "decoder allocation failed";
    return false;
  }
  // Allocated with libavutil because the codec context frees it itself, and with zeroed padding
  // because the bitstream readers may read past the end of the data.
  context_->extradata = static_cast<std::uint8_t*>(av_mallocz(hvcc->size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!context_->extradata) {
    failure = "decoder allocation failed";
    close();
    return false;
  }
  std::memcpy(context_->extradata, hvcc->data(), hvcc->size());
  context_->extradata_size = int(hvcc->size());
  context_->width = format.width();
  context_->height = format.height();
  context_->pkt_timebase = kTimeBase;
  // One thread: frame threads would hold more pictures back (eating into the twelve the view lets
  // the producer run ahead) and report a bad sample only later; measured under load they showed
  // no more pictures.
  context_->thread_count = 1;
  if (const int ret = avcodec_open2(context_, codec, nullptr); ret < 0) {
    failure = "HEVC decoder open failed: " + av_text(ret);
    close();
    return false;
  }
  // Recorded only after a successful open; a failed one leaves no context, so the next decode()
  // tries again.
  hvcc_ = *hvcc;
  return true;
}

bool HevcSampleDecoder::receive(Output& out) {
  for (;;) {
    const int ret = avcodec_receive_frame(context_, frame_);
    // EAGAIN means the decoder wants more input and EOF that a drain has delivered everything;
    // both are normal ends.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      out.failure = "HEVC decode failed: " + av_text(ret);
      return false;
    }
    // Takes out one entry per frame, even among equal times. With 10, 20 and 30 held, a frame
    // stamped 20 removes 20, while one stamped 25 matches nothing and removes 10, the earliest, so
    // the set does not keep growing.
    auto held = held_.find(frame_->best_effort_timestamp);
    if (held == held_.end()) held = held_.begin();
    if (held != held_.end()) held_.erase(held);
    Ref<SampleBuffer> picture = picture_sample(*frame_);
    // Read before the unref, which resets the frame's fields, as the failure text below needs it.
    const int format = frame_->format;
    av_frame_unref(frame_);
    if (!picture) {
      out.failure = "decoded picture not shown: pixel format " + std::to_string(format);
      return false;
    }
    out.pictures.push_back(std::move(picture));
  }
}

HevcSampleDecoder::Output HevcSampleDecoder::decode(const SampleBuffer& sample) {
  Output out;
  const Ref<FormatDescription>& format = sample.format_description();
  const std::vector<std::uint8_t>* hvcc = format ? format->atom("hvcC") : nullptr;
  // The records are compared byte by byte, so a new description object with the same contents
  // keeps the decoder open.
  if (!context_ || !hvcc || *hvcc != hvcc_) {
    // A new record: the pictures of the old one first.
    if (context_) out = drain();
    if (!out.failure.empty() || !open(*format, out.failure)) return out;
  }
  // `out` may already carry the pictures drained from the previous record, so skipping this sample
  // still delivers them.
  if (awaiting_keyframe_ && !sample.attachments().keyframe) return out;
  awaiting_keyframe_ = false;

  const std::vector<std::uint8_t>& block = sample.data_buffer();
  if (const int ret = av_new_packet(packet_, int(block.size())); ret < 0) {
    out.failure = "packet allocation failed: " + av_text(ret);
    return out;
  }
  std::memcpy(packet_->data, block.data(), block.size());
  packet_->pts = ticks_or_none(sample.timing().presentation);
  packet_->dts = ticks_or_none(sample.timing().decode);
  packet_->duration = sample.timing().duration.valid ? sample.timing().duration.value : 0;
  if (sample.attachments().keyframe) packet_->flags |= AV_PKT_FLAG_KEY;
  int ret = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (ret == AVERROR(EAGAIN)) {
    // The decoder's output is full: take it, then give the packet again.
    if (!receive(out)) return out;
    if (ret = av_new_packet(packet_, int(block.size())); ret < 0) {
      out.failure = "packet allocation failed: " + av_text(ret);
      return out;
    }
    std::memcpy(packet_->data, block.data(), block.size());
    ret = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
  }
  if (ret < 0) {
    out.failure = "HEVC decode failed: " + av_text(ret);
    return out;
  }
  // Added only once the decoder has accepted the packet, and before receive(), which may return
  // this very picture and look its time up.
  if (sample.timing().presentation.valid) held_.insert(sample.timing().presentation.value);
  // The result can be ignored: a failure is already in `out`, next to the pictures that came
  // before it.
  receive(out);
  return out;
}

std::optional<double> HevcSampleDecoder::earliest_held() const {
  if (held_.empty()) return std::nullopt;
  return double(*held_.begin()) / kVideoTimescale;
}

HevcSampleDecoder::Output HevcSampleDecoder::drain() {
  Output out;
  if (!context_) return out;
  // A null packet starts the drain. EOF here means the decoder was already draining, which is no
  // failure.
  if (const int ret = avcodec_send_packet(context_, nullptr); ret < 0 && ret != AVERROR_EOF) {
    out.failure = "HEVC decode failed: " + av_text(ret);
    return out;
  }
  receive(out);
  // After a drain the decoder refuses packets until it is flushed. The flush also drops the
  // reference pictures, hence the wait for a keyframe.
  avcodec_flush_buffers(context_);
  held_.clear();
  awaiting_keyframe_ = true;
  return out;
}

void HevcSampleDecoder::flush() {
  if (context_) avcodec_flush_buffers(context_);
  held_.clear();
  awaiting_keyframe_ = true;
}

}  // namespace ovidra::video
