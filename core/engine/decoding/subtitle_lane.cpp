/*
 * Runs the subtitle thread: each packet taken from the queue is checked against the current epoch
 * and serial, decoded, timed by the host and sent out as events. decoder_lock guards the decoder
 * slot but is released while the host handles an event, so the decoder may be closed in between
 * and its context is tested again before further use. The packet's epoch is handed to
 * begin_output, where the host can refuse the event.
 */
#include "core/engine/decoding/subtitle_lane.h"

#include <mutex>

#include "core/engine/decoding/decode_worker.h"
#include "core/engine/decoding/subtitle_bitmap.h"
#include "core/engine/decoding/subtitle_text.h"
#include "core/include/ovidra_core_media.h"
#include "core/media/log.h"

namespace ovra::decoding {
namespace {

using Lock = std::unique_lock<ovra::engine::RankedMutex>;

// Enough for the cues a seek queues again before the resumed reading reaches them.
constexpr std::size_t kSeenPackets = 32;

// End of stream arrives as an ordinary packet with neither data nor size; handle_packet passes its
// pts to note_drained when positive, and zero otherwise.
bool is_drain_marker(const AVPacket* packet) { return !packet->data && packet->size == 0; }

uint64_t fnv1a(const uint8_t* data, int size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

}  // namespace

bool is_bitmap_subtitle_codec(AVCodecID codec) {
    return codec == AV_CODEC_ID_DVD_SUBTITLE || codec == AV_CODEC_ID_DVB_SUBTITLE || codec == AV_CODEC_ID_XSUB ||
           codec == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
}

// Closes the old decoder first, so a failed open leaves the lane closed with stream -1, while
// track_ keeps its last value. decoder_open_ is set last, so a reader without the lock that sees
// it true also finds the new stream and track.
int SubtitleLane::open(const AVStream* stream, int32_t stream_index, int32_t track, const CodecBackend* codec) {
    close();
    DecoderOpenRequest request;
    request.stream = stream;
    request.codec = codec;
    int err = decoder_open(&slot_, request);
    if (err != 0) return err;
    codec_ = codec;
    // A new decoder has none of the old packets behind it, so a repeat in the same epoch must be
    // decoded again.
    seen_.clear();
    stream_index_.store(stream_index);
    track_.store(track);
    decoder_open_.store(true);
    return 0;
}

void SubtitleLane::close() {
    decoder_open_.store(false);
    stream_index_.store(-1);
    decoder_close(&slot_);
}

void SubtitleLane::run() {
    {
        WorkerScope worker(host_, OVRA_WORKER_SUBTITLE);
        if (!worker.entered()) return;
        OwnedPacket packet(av_packet_alloc());
        if (!packet) {
            OVRA_LOG(kError, ovra::log::kTagPlayer, "subtitle_decode_thread: av_packet_alloc failed");
            return;
        }
        video_ = host_.video_dimensions();
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "subtitle_decode_thread started (video %dx%d)", video_.width,
                 video_.height);
        while (!host_.aborting()) {
            int32_t serial = 0;
            uint64_t epoch = 0;
            if (ovra_packet_queue_get(&queue_, packet.get(), &serial, &epoch) < 0) break;
            handle_packet(packet.get(), serial, epoch);
            av_packet_unref(packet.get());
            // handle_packet has returned and given up decoder_lock by now, so deferred seeks run
            // without it.
            host_.dispatch_deferred_seeks();
        }
    }
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "subtitle_decode_thread exited");
}

bool SubtitleLane::stale(int32_t serial, uint64_t epoch) const {
    return epoch != host_.current_epoch() || static_cast<uint32_t>(serial) != queue_.serial.load();
}

// Keeps the last 32 keys of one epoch; a 33rd pushes out the oldest, and a new epoch empties the
// list. The key is stored before decoding, so a packet that fails to decode counts as seen too.
bool SubtitleLane::seen_in_epoch(const AVPacket* packet, uint64_t epoch) {
    if (epoch != seen_epoch_) {
        seen_.clear();
        seen_epoch_ = epoch;
    }
    const PacketKey key{packet->stream_index, packet->pts, packet->size, fnv1a(packet->data, packet->size)};
    for (const PacketKey& k : seen_)
        if (k == key) return true;
    if (seen_.size() == kSeenPackets) seen_.erase(seen_.begin());
    seen_.push_back(key);
    return false;
}

// The decoder lock is handed in by reference, which the thread-safety analysis cannot follow.
void SubtitleLane::send_event(const FfiSubtitleEvent& event, uint64_t epoch, Lock& lock) NO_THREAD_SAFETY_ANALYSIS {
    uint64_t ticket = 0;
    if (!host_.has_callback(ovra::engine::CallbackSlot::kSubtitleEvent) ||
        !host_.begin_output(kSubtitleLane, epoch, &ticket))
        return;
    // Closing or switching the lane needs this same lock and can happen during the callback. The
    // ticket from begin_output stays open until the lock is held again.
    lock.unlock();
    host_.deliver_subtitle(event);
    lock.lock();
    host_.end_output(ticket);
}

// The pixels live until the host returned; a rectangle that cannot be converted yields nothing.
void SubtitleLane::send_bitmap(const AVSubtitleRect& rect, FfiSubtitleEvent event, uint64_t epoch, Lock& lock) {
    SubtitleBitmap bitmap;
    if (!convert_subtitle_bitmap(rect, video_.width, video_.height, bitmap)) return;
    // event is a copy, so a text pointer left by an earlier rectangle is cleared here without
    // touching the caller's event.
    event.text = nullptr;
    event.bitmap = bitmap.pixels.data();
    event.bitmap_width = bitmap.width;
    event.bitmap_height = bitmap.height;
    event.bitmap_x = bitmap.x;
    event.bitmap_y = bitmap.y;
    event.video_width = video_.width;
    event.video_height = video_.height;
    send_event(event, epoch, lock);
}

void SubtitleLane::handle_packet(AVPacket* packet, int32_t serial, uint64_t epoch) {
    if (!host_.wait_for_presentation_lane(kSubtitleLane, epoch)) return;
    if (is_drain_marker(packet)) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "subtitle decoder: EOF");
        host_.note_drained(OVRA_WORKER_SUBTITLE, epoch, packet->pts > 0 ? static_cast<uint64_t>(packet->pts) : 0);
        return;
    }
    Lock lock(decoder_lock);
    // The wait above and the lock can both take time, in which a seek or a close may have made the
    // packet useless.
    if (stale(serial, epoch) || !slot_.context) return;
    bool reopen = false;
    if (host_.begin_lane_flush(kSubtitleLane, epoch, &reopen)) {
        avcodec_flush_buffers(slot_.context);
        // complete_lane_flush runs without the decoder lock, so both checks are made again
        // afterwards.
        lock.unlock();
        host_.complete_lane_flush(kSubtitleLane);
        OVRA_LOG(kDebug, ovra::log::kTagPlayer, "subtitle decoder flushed");
        if (stale(serial, epoch)) return;
        lock.lock();
        if (!slot_.context) return;
    }
    if (seen_in_epoch(packet, epoch)) return;
    const CodecBackend& codec = codec_ ? *codec_ : ffmpeg_codec_backend();
    AVSubtitle subtitle{};
    int got = 0;
    int ret = codec.decode_subtitle(slot_.context, &subtitle, &got, packet);
    if (ret < 0 || !got) {
        if (ret < 0)
            OVRA_LOG(kDebug, ovra::log::kTagPlayer, "subtitle decode error: ret=%d stream=%d", ret,
                     packet->stream_index);
        return;
    }
    // From here on the subtitle holds its rectangles, and each way out has to call
    // avsubtitle_free.
    SubtitleTime time = host_.subtitle_time(packet, &subtitle, slot_.context->pkt_timebase);
    if (!time.valid) {
        avsubtitle_free(&subtitle);
        return;
    }
    const OvraSubtitleTimingContract& t = time.contract;
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "subtitle_pkt: raw=%.3f norm=%.3f corr=%.3f adj=%.3f start=%.3f end=%.3f sub_shift=%.3f audio_shift=%.3f "
             "audio_clock=%.3f preroll=%d rects=%u display_ms=%u-%u pkt_dts_fallback=%d sub_pts_fallback=%d "
             "end_display_indef=%d pkt_dur_fallback=%d default_end=%d",
             t.raw_start, t.normalised_start, t.corrected_start, t.output_start, time.start, time.end,
             static_cast<double>(t.output_shift_us) / 1e6, host_.audio_shift_seconds(),
             ovra_sync_get_audio_clock(host_.clock()), host_.seek_preroll().active ? 1 : 0, subtitle.num_rects,
             subtitle.start_display_time, subtitle.end_display_time, t.start_from_dts, t.start_from_own_pts,
             t.open_ended, t.end_from_duration, t.end_synthesised);
    int32_t track = host_.selected_subtitle_track();
    if (track < 0) track = track_.load();

    FfiSubtitleEvent event{};
    event.start = time.start;
    event.end = time.end;
    event.track_index = track;
    event.seek_generation = host_generation(epoch);
    // Only bitmap codecs get the clear event; an empty subtitle of a text codec sends nothing, as
    // the loop below finds no rectangles.
    if (subtitle.num_rects == 0 && is_bitmap_subtitle_codec(slot_.context->codec_id)) {
        FfiSubtitleEvent clear = event;
        clear.end = clear.start;
        clear.video_width = video_.width;
        clear.video_height = video_.height;
        send_event(clear, epoch, lock);
    }
    char text[kSubtitleTextCapacity];
    // send_event gives up the lock, so the lane may have been closed since the last rectangle; a
    // null context ends the loop, and the subtitle is still freed below.
    for (unsigned i = 0; i < subtitle.num_rects && slot_.context; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (rect->type == SUBTITLE_BITMAP) {
            send_bitmap(*rect, event, epoch, lock);
            continue;
        }
        size_t length = 0;
        if (rect->type == SUBTITLE_ASS && rect->ass)
            length = ass_dialogue_text(rect->ass, text, sizeof text);
        else if (rect->type == SUBTITLE_TEXT && rect->text)
            length = plain_subtitle_text(rect->text, text, sizeof text);
        else
            continue;
        // A line made only of override blocks leaves no text and sends no event.
        if (length == 0) continue;
        event.text = text;
        send_event(event, epoch, lock);
    }
    avsubtitle_free(&subtitle);
}

}  // namespace ovra::decoding
