// Media open and decode: the core's demuxer reads the input from memory through a custom AVIO
// with the local protocol whitelist, runs its stream analysis (stream choice, media information,
// chapters, playback profile), then reads packets and decodes the chosen video and audio streams
// through the core's decoder open (a null player: default decoder settings). Bounded per input so that one case stays fast.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "core/include/ovidra_core.h"
#include "core/engine/decoding/decoder_slot.h"
#include "core/media/demuxer_context.h"
#include "core/media/demuxer_steps.h"
#include "core/media/format_options.h"
#include "core/media/tests/player_config.h"

namespace {

constexpr int kAvioBufferBytes = 4096;
// Each pass of the read loop uses one of these, even when it gives no packet. With different video
// and audio indexes, one input gives at most 300 * 16 = 4800 frames from packets, plus 16 from
// each of the two final flushes.
constexpr int kMaxPackets = 300;
constexpr int kMaxFramesPerPacket = 16;

// Borrows the fuzzer's bytes and adds a read position. The AVIO holds a pointer to this object, so
// it must outlive the session that closes the AVIO.
struct MemorySource {
  const std::uint8_t* data;
  std::int64_t size;
  std::int64_t position = 0;
};

// Copies what is left, up to `capacity`, and advances. For 10000 bytes and a capacity of 4096, the
// calls give 4096, 4096 and 1808, then AVERROR_EOF; an empty input gives AVERROR_EOF at once.
int read_memory(void* opaque, std::uint8_t* buffer, int capacity) {
  auto* source = static_cast<MemorySource*>(opaque);
  const std::int64_t left = source->size - source->position;
  if (left <= 0) return AVERROR_EOF;
  const int count = static_cast<int>(std::min<std::int64_t>(left, capacity));
  std::memcpy(buffer, source->data + source->position, static_cast<std::size_t>(count));
  source->position += count;
  return count;
}

// Keeps `position` within 0..size, which the subtraction and copy in `read_memory` rely on. With a
// size of 100, SEEK_END and -20 land on 80, while SEEK_END and +1 are refused and leave the
// position as it was.
std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<MemorySource*>(opaque);
  // A size query, not a move: FFmpeg asks for the length this way, and the position must stay put.
  if (whence & AVSEEK_SIZE) return source->size;
  std::int64_t target = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      target += source->position;
      break;
    case SEEK_END:
      target += source->size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // A target equal to the size is allowed; the next read then reports the end.
  if (target < 0 || target > source->size) return AVERROR(EINVAL);
  source->position = target;
  return target;
}

// Demuxer and decoders of one input; closing them is the destructor's job so that every early
// return releases the same way.
struct Session {
  std::unique_ptr<OvraDemuxerContext> demuxer = std::make_unique<OvraDemuxerContext>();
  // Starts at 0 and is not set here; the demuxer only gets its address.
  std::atomic<std::uint8_t> abort{0};
  OvraDecoderSlot video{};
  OvraDecoderSlot audio{};
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  Session() { demuxer->abort_flag = &abort; }
  // Runs before the members are destroyed, so the demuxer and the abort flag it points to still
  // exist during the closes. Slots that were never opened are closed too.
  ~Session() {
    ovra_decoder_close(&video);
    ovra_decoder_close(&audio);
    ovra_demuxer_close(demuxer.get());
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

// Returns false at any failed step and leaves the cleanup to the session, except for the buffer,
// which has no other owner until the AVIO exists.
bool open_from_memory(Session& session, MemorySource& source, const FfiCoreConfig& config) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kAvioBufferBytes));
  AVIOContext* io = avio_alloc_context(buffer, kAvioBufferBytes, 0, &source, read_memory, nullptr, seek_memory);
  if (!io) {
    av_free(buffer);
    return false;
  }
  OvraDemuxerContext* d = session.demuxer.get();
  d->open.custom_avio = io;  // freed by ovra_demuxer_close
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return false;
  format->pb = io;
  format->interrupt_callback = {ovra_demuxer_interrupt_cb, d};
  AVDictionary* options = nullptr;
  ovra_build_format_options(&options, &config);
  ovra::media::apply_safety_options(&options, "memory");
  const int opened = avformat_open_input(&format, "", nullptr, &options);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (opened < 0) return false;  // FFmpeg freed the format context; the AVIO stays ours
  // Stored only after a successful open, so the session never closes a freed context; stored
  // before the stream probe, so a failed probe still gets it closed.
  d->open.format = format;
  return avformat_find_stream_info(format, nullptr) >= 0;
}

void analyse(OvraDemuxerContext* d, const FfiCoreConfig& config) {
  ovra::media::find_streams(d, &config);
  ovra::media::resolve_timestamp_offset(d);
  ovra::media::extract_media_info(d);
  ovra::media::subtitle_indices_are_stable_with_ebml(d);
  ovra::media::extract_chapter_info(d);
  ovra_refresh_playback_profile(d);
}

// An index outside the stream list, such as a negative one, leaves the slot without a context, and
// `decode` then does nothing for it.
void open_decoder(OvraDecoderSlot& slot, const AVFormatContext* format, int stream) {
  if (stream < 0 || stream >= static_cast<int>(format->nb_streams)) return;
  ovra_decoder_open(&slot, format->streams[stream], 0, 0, 0, nullptr);
}

// A null packet puts the decoder into draining, which brings out the frames it still holds. A
// packet the decoder refuses is dropped.
void decode(OvraDecoderSlot& slot, const AVPacket* packet, AVFrame* frame) {
  if (!slot.context || avcodec_send_packet(slot.context, packet) < 0) return;
  // Stops at the first negative result, which covers "needs more input" and "fully drained" as
  // well as real errors.
  for (int i = 0; i < kMaxFramesPerPacket && avcodec_receive_frame(slot.context, frame) >= 0; ++i) {
    av_frame_unref(frame);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  ovra_set_log_level(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FfiCoreConfig config = ovra::media::testing::default_config();
  MemorySource source{data, static_cast<std::int64_t>(size)};
  Session session;
  if (!session.packet || !session.frame || !open_from_memory(session, source, config)) return 0;
  OvraDemuxerContext* d = session.demuxer.get();
  analyse(d, config);
  const int video_stream = d->open.video_stream;
  const int audio_stream = d->open.audio_stream.load();
  open_decoder(session.video, d->open.format, video_stream);
  open_decoder(session.audio, d->open.format, audio_stream);
  SourceEofEvidence evidence{};
  for (int i = 0; i < kMaxPackets; ++i) {
    const int32_t read = ovra_demuxer_read(d, session.packet, &evidence);
    // Tries again, but still spends a pass, so a run of these results cannot loop forever.
    if (read == -11) continue;
    if (read != 0) break;
    if (session.packet->stream_index == video_stream) decode(session.video, session.packet, session.frame);
    if (session.packet->stream_index == audio_stream) decode(session.audio, session.packet, session.frame);
    av_packet_unref(session.packet);
  }
  decode(session.video, nullptr, session.frame);
  decode(session.audio, nullptr, session.frame);
  return 0;
}
