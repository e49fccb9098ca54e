/*
 * Moves a Blu-ray title's audio to another stream of the same format when the selected one stops
 * delivering. Packets of unselected streams come in one by one and are either held behind the
 * audio still queued or, once the queue has been dry long enough, trigger the remap at once. The
 * selected stream's own packets can cancel a hold, and the title's end settles one that is left.
 * All state between calls sits in BlurayAudioFollow, whose held packets belong to it until they
 * are queued or dropped.
 */
#include "core/engine/bluray_audio_clip_follow.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libbluray/bluray.h>
}

#include "core/engine/player.h"
#include "core/include/ovidra_core_runtime.h"
#include "core/media/bluray/disc_metadata.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// The extra microsecond, with the less-than tests below, lets a remap through only when more than
// five full seconds have passed.
constexpr int64_t kRemapSpacingUs = 5'000'001;
constexpr int64_t kDryAudioUs = 2'000'000;
constexpr double kHeldEvidenceSeconds = 1.0;
constexpr int64_t kTitleEndStallUs = 5'000'000;
constexpr auto kTitleEndPoll = std::chrono::milliseconds(20);

int32_t audio_ordinal(const AVFormatContext* format, int32_t index) {
    int32_t order = 0;
    for (int32_t i = 0; i < index; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++order;
    return order;
}

// Both languages as the playlist gives them (else the streams' tags): equal, or one is missing.
bool same_language(const OvraDemuxerContext& d, int32_t a, int32_t b) {
    // The info may be null, and the lookups still run with it; only the free is guarded. The
    // zeroed buffers make a lookup that writes nothing count as a missing language.
    bd_title_info* info = media::bluray::bluray_get_selected_playlist_info(&d);
    char la[32] = {};
    char lb[32] = {};
    media::bluray::bluray_stream_language(info, d.open.format->streams[a], audio_ordinal(d.open.format, a), la,
                                          sizeof la);
    media::bluray::bluray_stream_language(info, d.open.format->streams[b], audio_ordinal(d.open.format, b), lb,
                                          sizeof lb);
    if (info) bd_free_title_info(info);
    return !la[0] || !lb[0] || strcasecmp(la, lb) == 0;
}

// The remap follows the new stream without reopening the decoder, so codec, channel count and
// sample rate must all match.
bool same_audio_format(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_type == AVMEDIA_TYPE_AUDIO && b->codec_type == AVMEDIA_TYPE_AUDIO && a->codec_id == b->codec_id &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->sample_rate == b->sample_rate;
}

// The selected audio stream, or -1 when no follow may start from it.
int32_t follow_source(OvraPlayer* p) {
    const AVFormatContext* format = p->demuxer.open.format;
    const int32_t selected = p->demuxer.open.audio_stream.load();
    if (selected < 0 || selected >= static_cast<int32_t>(format->nb_streams) || p->lanes.audio.selection.manual.load())
        return -1;
    return selected;
}

bool is_candidate(OvraPlayer* p, BlurayAudioFollow& f, int32_t selected, int32_t index) {
    const AVFormatContext* format = p->demuxer.open.format;
    if (index < 0 || index >= static_cast<int32_t>(format->nb_streams) || index == selected) return false;
    // The verdict holds for one pair of streams, and another pair overwrites it. The initial -1
    // cannot match, since the index has passed the range check.
    if (f.judged_stream == index && f.judged_against == selected) return f.judged_candidate;
    f.judged_stream = index;
    f.judged_against = selected;
    f.judged_candidate = same_audio_format(format->streams[selected]->codecpar, format->streams[index]->codecpar) &&
                         same_language(p->demuxer, selected, index);
    return f.judged_candidate;
}

// The loop frees through a copy of each pointer, so the clear must follow at once or the deque
// would keep dangling ones. The epoch stays as it is, because it is read only while packets are
// held.
void drop_held(BlurayAudioFollow& f) {
    for (AVPacket* packet : f.held) av_packet_free(&packet);
    f.held.clear();
    f.held_stream = -1;
    f.held_from = -1;
}

// The held packets cover a second of the candidate's audio: more than a stream interleaved with
// the selected one ever gets between two of the selected stream's packets.
bool held_enough(OvraPlayer* p, const BlurayAudioFollow& f) {
    if (f.held.empty()) return false;
    const AVPacket* first = f.held.front();
    const AVPacket* last = f.held.back();
    const AVRational base = p->demuxer.open.format->streams[f.held_stream]->time_base;
    int64_t span = 0;
    // At a time base of 1/90000, first 900000, last 988200 and a duration of 2880 give 91080
    // ticks, or 1.012 s: enough. Without usable times the count stands in: 40 packets of 2880
    // ticks make 1.28 s.
    if (first->pts != AV_NOPTS_VALUE && last->pts != AV_NOPTS_VALUE && last->pts >= first->pts)
        span = last->pts - first->pts + last->duration;
    else
        span = static_cast<int64_t>(f.held.size()) * last->duration;
    return static_cast<double>(span) * av_q2d(base) >= kHeldEvidenceSeconds;
}

bool remap(OvraPlayer* p, BlurayAudioFollow& f, int32_t from, int32_t to, int64_t now) {
    if (!ovra_commit_bluray_clip_boundary_audio_remap(p, from, to)) return false;
    f.last_remap_us = now;
    f.unselected_since_us = 0;
    const AVCodecParameters* par = p->demuxer.open.format->streams[to]->codecpar;
    OVRA_LOG(kWarning, ovra::log::kTagPlayer, "bluray clip boundary audio remap: aidx %d → %d (codec=%s ch=%d sr=%d)",
             from, to, avcodec_get_name(par->codec_id), par->ch_layout.nb_channels, par->sample_rate);
    return true;
}

// The audio queue of the old stream is empty: follow the held stream and queue what was held.
bool follow_held(OvraPlayer* p, BlurayAudioFollow& f, int64_t now) {
    const int32_t to = f.held_stream;
    // A refused remap gives up the whole hold; a later candidate packet has to start a new one.
    if (!remap(p, f, f.held_from, to, now)) {
        drop_held(f);
        return false;
    }
    // The remap has already selected their stream when these packets enter the queue. Each one is
    // freed here whatever the put returns.
    for (AVPacket* packet : f.held) {
        ovra_packet_queue_put(&p->audio_queue, packet, f.held_epoch);
        av_packet_free(&packet);
    }
    f.held.clear();
    f.held_stream = -1;
    f.held_from = -1;
    return true;
}

// The old stream's audio is still queued: keep the candidate's packets for when it has played.
bool hold(OvraPlayer* p, BlurayAudioFollow& f, AVPacket* packet, uint64_t epoch, int64_t now) {
    if (now - f.last_remap_us < kRemapSpacingUs) return false;
    const int32_t selected = follow_source(p);
    const int32_t index = packet->stream_index;
    // One hold serves one pair of streams: a packet of another stream, or a selection changed
    // since the hold began, is refused and stays with the caller.
    if (selected < 0 || (f.held_stream >= 0 && (f.held_stream != index || f.held_from != selected)) ||
        !is_candidate(p, f, selected, index))
        return false;
    AVPacket* kept = av_packet_alloc();
    if (!kept) return false;
    // The contents move into the held packet and leave the caller's blank, so from here on the
    // result must be true.
    av_packet_move_ref(kept, packet);
    f.held.push_back(kept);
    f.held_stream = index;
    f.held_from = selected;
    f.held_epoch = epoch;
    if (static_cast<int32_t>(f.held.size()) > std::max(p->audio_queue.capacity, 1)) {
        av_packet_free(&f.held.front());
        f.held.pop_front();
    }
    return true;
}

// false: an abort, a seek or a stall came first.
bool wait_for_empty_audio_queue(OvraPlayer* p) {
    int32_t last = -1;
    int64_t deadline = 0;
    while (!p->abort_requested.load() && !p->seek_requested.load()) {
        const int32_t count = packet_queue_count(&p->audio_queue);
        if (count == 0) return true;
        const int64_t now = monotonic_us();
        // The initial -1 makes the first pass set the deadline. After that a changed count or a
        // pause renews it, so only a queue stuck at the same count for five seconds of playback
        // gives up.
        if (count != last || p->state.load() == OVRA_STATE_PAUSED) deadline = now + kTitleEndStallUs;
        if (now > deadline) return false;
        last = count;
        Lock lock(p->read_wake_lock);
        // The predicate knows nothing of the queue, so the 20 ms limit is what brings the loop
        // back to count it again.
        p->read_wake_cond.wait_for(lock, kTitleEndPoll,
                                   [&] { return p->abort_requested.load() || p->seek_requested.load(); });
    }
    return false;
}

}  // namespace

BlurayAudioFollow::~BlurayAudioFollow() { drop_held(*this); }

bool follow_bluray_audio_clip_boundary(OvraPlayer* p, BlurayAudioFollow& f, AVPacket* packet, uint64_t epoch,
                                       int64_t now) {
    const OvraDemuxerContext& d = p->demuxer;
    if (d.open.custom_io != media::kBlurayReader || !d.open.format) return false;
    // Must come before any hold below, which would stamp the new epoch on packets read before the
    // seek.
    if (!f.held.empty() && f.held_epoch != epoch) drop_held(f);
    if (packet_queue_count(&p->audio_queue) > 0) {
        f.unselected_since_us = 0;
        return hold(p, f, packet, epoch, now);
    }
    // The new packet joins first so that it counts towards the evidence. The result speaks only of
    // this packet: it is true even if the remap is then refused and the hold dropped.
    if (!f.held.empty()) {
        const bool held = hold(p, f, packet, epoch, now);
        if (held_enough(p, f)) follow_held(p, f, now);
        return held;
    }
    if (now - f.last_remap_us < kRemapSpacingUs) return false;
    // Packets of any unselected stream can start this timer, as the candidate test comes only
    // after it has run out. Started at 10 s, it lets a remap through after 12 s.
    if (f.unselected_since_us == 0) {
        f.unselected_since_us = now;
        return false;
    }
    if (now - f.unselected_since_us <= kDryAudioUs) return false;
    const int32_t selected = follow_source(p);
    const int32_t index = packet->stream_index;
    if (selected < 0 || !is_candidate(p, f, selected, index) || !remap(p, f, selected, index, now)) return false;
    ovra_packet_queue_put(&p->audio_queue, packet, epoch);
    return true;
}

void note_selected_bluray_audio_packet(BlurayAudioFollow& f, const AVPacket* packet) {
    if (f.held.empty()) return;
    // Only a packet from after the held ones shows the old stream still plays: the demuxer hands
    // out a stream's last frame when the source ends, read late and without a position.
    const int64_t first = f.held.front()->pos;
    // With the first held packet at position 5000, a packet at 4200 or without a position keeps
    // the hold and one at 6100 ends it. If the held position is unknown, any known position ends
    // it.
    if (packet->pos < 0 || (first >= 0 && packet->pos < first)) return;
    drop_held(f);
}

void follow_bluray_audio_at_title_end(OvraPlayer* p, BlurayAudioFollow& f, uint64_t epoch) {
    if (f.held.empty()) return;
    // The wait blocks, so the cheap tests run first, and the epoch is read after it because a seek
    // may have come and gone meanwhile.
    if (f.held_epoch != epoch || !held_enough(p, f) || !wait_for_empty_audio_queue(p) ||
        static_cast<uint64_t>(p->seek_epoch.load()) != epoch) {
        drop_held(f);
        return;
    }
    follow_held(p, f, monotonic_us());
}

}  // namespace ovra::engine
