// The player's side of the video timestamp authority: the published video binding, the read
// thread's tap of each admitted video packet, and the three commits that start a new authority
// generation (a seek, a decoder boundary, a steady-state migration). Each commit republishes the
// binding, rebinds the video output anchor to it and shows the authority the packets still
// queued, so the new generation classifies from the first packet its decoder will see.
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Gathers the binding from six separate atomics without a lock, so one call may mix values from
// before and after a commit; publish_binding deals with that. A negative epoch or source id
// becomes 0: an id of -1 gives 0 instead of wrapping to a huge unsigned number.
OvraVideoTsBinding read_binding_sources(OvraPlayer* p) {
    const OutputTiming& t = p->timing;
    OvraVideoTsBinding b{};
    const int64_t epoch = p->seek_epoch.load();
    b.committed_seek_epoch = epoch > 0 ? static_cast<uint64_t>(epoch) : 0;
    b.video_queue_serial = p->video_queue.serial.load();
    const int64_t source = p->source_id.load();
    b.source_id = source > 0 ? static_cast<uint64_t>(source) : 0;
    b.decoder_reopen_count = t.decoder_reopen_count.load();
    b.steady_state_migration_count = t.steady_state_migration_count.load();
    b.decoder_boundary_count = t.decoder_boundary_count.load();
    return b;
}

// Two reads in a row that agree make one consistent snapshot.
void publish_binding(OvraPlayer* p) {
    OvraVideoTsBinding previous = read_binding_sources(p);
    OvraVideoTsBinding current = read_binding_sources(p);
    // Keeps reading until two neighbouring snapshots are byte for byte equal. If a count moves
    // from 4 to 5 between the reads, the pair differs, the newer one becomes the reference and
    // another read follows. The binding lock is taken only after the loop, so readers of the
    // binding never wait for the retries.
    while (std::memcmp(&previous, &current, sizeof current) != 0) {
        previous = current;
        current = read_binding_sources(p);
    }
    Lock lock(p->timing.binding_lock);
    p->timing.binding = current;
}

// Null while no medium is open or the selected index lies outside the stream table; with two
// streams only 0 and 1 pass. The result points into the open format context and is borrowed from
// it.
const AVCodecParameters* video_parameters(OvraPlayer* p) {
    const AVFormatContext* format = p->demuxer.open.format;
    const int32_t index = p->video_stream.load();
    if (!format || index < 0 || index >= static_cast<int32_t>(format->nb_streams)) return nullptr;
    return format->streams[index]->codecpar;
}

// Commit lock and video queue lock held.
void retap_queued_locked(OvraPlayer* p, const OvraVideoTsBinding& binding, int32_t new_serial) {
    // Walks from the head so that the authority sees the packets in queue order. Control nodes
    // carry nothing to classify and also keep their serial. A new_serial of 0 means the serials
    // stay as they are; only the migration passes a real one.
    for (OvraPacketNode* node = p->video_queue.head; node; node = node->next) {
        if (node->control) continue;
        if (new_serial > 0) node->serial = new_serial;
        authority_tap_video_packet_locked(&p->ts_authority, p, video_parameters(p), node->packet, binding);
    }
}

// Commit lock held: the counts moved; a new generation begins under the new binding.
OvraVideoTsBinding start_generation_locked(OvraPlayer* p, int64_t seek_deadline_us, bool keep_cancel) {
    // The order matters: the binding is published first, so that the capture below returns the new
    // counts, and the analysis is cleared before the caller taps queued packets, whose samples
    // would otherwise be wiped. The caller's commit lock keeps the read thread's taps out between
    // these steps.
    publish_binding(p);
    {
        Lock analysis(p->ts_authority.analysis_lock);
        authority_begin_generation_locked(&p->ts_authority, seek_deadline_us, keep_cancel);
    }
    const OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(p);
    ovra_video_anchor_rebind_generation(p, &binding);
    return binding;
}

}  // namespace

// Takes the player as void* so that it fits a generic packet hook; the pointer must be an
// OvraPlayer, as the cast does not check it.
void video_packet_admission_tap(void* player, AVPacket* packet) {
    ovra_video_ts_authority_tap_video_packet(static_cast<OvraPlayer*>(player), packet);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_video_ts_authority_publish_binding(OvraPlayer* player) {
    if (player) publish_binding(player);
}

OvraVideoTsBinding ovra_video_ts_authority_capture_binding(OvraPlayer* player) {
    if (!player) return OvraVideoTsBinding{};
    Lock lock(player->timing.binding_lock);
    return player->timing.binding;
}

void ovra_video_ts_authority_tap_video_packet(OvraPlayer* player, const AVPacket* packet) {
    if (!player || !packet || !packet->data || packet->size < 1) return;
    // The atomic copy of the profile lets streams that are not classified leave here without
    // taking a lock for each packet.
    if (player->ts_authority.atomic_profile.load() != 1) return;
    // Captured before the commit lock is taken, so a commit may slip in between. The packet then
    // carries a superseded binding, and the authority counts samples only under the binding
    // published now.
    const OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(player);
    tap_video_packet(&player->ts_authority, player, video_parameters(player), packet, binding);
}

// The caller must already hold the video queue lock, because the queue is walked below; only the
// commit lock is taken here. A decoder reopen without a flush is refused with a zeroed binding.
// Unlike the other two commits, this one sets a new seek deadline and does not carry over a cancel
// of the previous generation.
OvraVideoTsBinding ovra_video_ts_authority_commit_seek_generation_locked(OvraPlayer* player, int32_t video_flushed,
                                                                         int32_t decoder_reopen,
                                                                         int64_t seek_deadline_us) {
    if (!player || (decoder_reopen && !video_flushed)) return OvraVideoTsBinding{};
    OutputTiming& t = player->timing;
    Lock commit(player->ts_authority.commit_lock);
    // With both flags set, a boundary count of 4 becomes 5 and a reopen count of 1 becomes 2.
    // Without a flush neither moves, yet a new generation still starts under the republished
    // binding.
    if (video_flushed) {
        t.decoder_boundary_count.fetch_add(1);
        if (decoder_reopen) t.decoder_reopen_count.fetch_add(1);
    }
    const OvraVideoTsBinding binding = start_generation_locked(player, seek_deadline_us, false);
    retap_queued_locked(player, binding, 0);
    return binding;
}

OvraVideoTsBinding ovra_video_ts_authority_commit_decoder_boundary(OvraPlayer* player, int32_t decoder_reopened,
                                                                   const AVPacket* first_packet) {
    if (!player) return OvraVideoTsBinding{};
    OutputTiming& t = player->timing;
    // Queue lock before commit lock, as the lock order demands. Holding both keeps packets from
    // being admitted between the new generation and the re-tap, where they could be missed or
    // tapped twice.
    Lock queue(player->video_queue.lock);
    Lock commit(player->ts_authority.commit_lock);
    t.decoder_boundary_count.fetch_add(1);
    if (decoder_reopened) t.decoder_reopen_count.fetch_add(1);
    const OvraVideoTsBinding binding = start_generation_locked(player, player->ts_authority.seek_deadline_us, true);
    // This packet is passed separately from the queue and is tapped ahead of it, so that the
    // samples start with the first packet the decoder gets. With null the generation starts from
    // the queue head.
    if (first_packet)
        authority_tap_video_packet_locked(&player->ts_authority, player, video_parameters(player), first_packet,
                                          binding);
    retap_queued_locked(player, binding, 0);
    return binding;
}

// Transition 0 keeps the decoder and 1 counts a reopen as well; other values are refused before
// any count moves. The running seek deadline and a pending cancel carry over into the new
// generation.
OvraVideoTsBinding ovra_video_ts_authority_commit_steady_state_migration(OvraPlayer* player,
                                                                         uint32_t new_video_queue_serial,
                                                                         int32_t transition) {
    if (!player) return OvraVideoTsBinding{};
    if (transition != 0 && transition != 1) {
        OVRA_LOG(kError, ovra::log::kTagVideoTsAuthority, "invalid steady-state decoder transition: %d", transition);
        return OvraVideoTsBinding{};
    }
    OutputTiming& t = player->timing;
    Lock queue(player->video_queue.lock);
    Lock commit(player->ts_authority.commit_lock);
    t.steady_state_migration_count.fetch_add(1);
    // Stored before the generation starts, because the published binding includes the queue
    // serial. The re-tap below then stamps the same serial on the queued packets, so that queue,
    // packets and binding agree.
    player->video_queue.serial.store(new_video_queue_serial);
    t.decoder_boundary_count.fetch_add(1);
    if (transition == 1) t.decoder_reopen_count.fetch_add(1);
    const OvraVideoTsBinding binding = start_generation_locked(player, player->ts_authority.seek_deadline_us, true);
    retap_queued_locked(player, binding, static_cast<int32_t>(new_video_queue_serial));
    return binding;
}

// Result kind 0 means rejected, 1 that the request's binding still holds, and 2 that a new decoder
// boundary was committed here. Action 2 reopens the decoder, action 1 does not.
OvraDecoderTransitionResult ovra_resolve_video_decoder_transition(OvraPlayer* player,
                                                                  const OvraDecoderTransitionRequest* request,
                                                                  const AVPacket* first_packet) {
    OvraDecoderTransitionResult result{};
    if (!player || !request || (request->action != 1 && request->action != 2)) return result;
    const int32_t reopen = request->action == 2 ? 1 : 0;
    // Mode 4 has no earlier commit to check against, so it commits its boundary at once and
    // ignores the request's binding.
    if (request->mode == 4) {
        result.kind = 2;
        result.binding = ovra_video_ts_authority_commit_decoder_boundary(player, reopen, first_packet);
        return result;
    }
    if (request->mode < 1 || request->mode > 4) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "invalid video decoder transition generation mode: %d",
                 static_cast<int>(request->mode));
        return result;
    }
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(player);
    // The generation committed earlier is still current, so nothing is committed again and
    // first_packet is not tapped.
    if (ovra_video_ts_binding_matches(&current, &request->binding)) {
        result.kind = 1;
        result.binding = current;
        return result;
    }
    // Superseded only by another decoder boundary: the transition still stands on its own.
    OvraVideoTsBinding structural = request->binding;
    // Taking over the two current counts removes them from the comparison. If the request holds
    // boundary count 5 and the player is at 6, both sides now read 6, and only a difference
    // elsewhere, such as a newer seek epoch, can still reject the request.
    structural.decoder_reopen_count = current.decoder_reopen_count;
    structural.decoder_boundary_count = current.decoder_boundary_count;
    if (ovra_video_ts_binding_matches(&current, &structural)) {
        result.kind = 2;
        result.binding = ovra_video_ts_authority_commit_decoder_boundary(player, reopen, first_packet);
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "precommitted video decoder transition promoted after structural supersede: action=%d mode=%d",
                 static_cast<int>(request->action), static_cast<int>(request->mode));
        return result;
    }
    OVRA_LOG(kWarning, ovra::log::kTagPlayer, "stale precommitted video decoder transition rejected: action=%d mode=%d",
             static_cast<int>(request->action), static_cast<int>(request->mode));
    return result;
}

}  // extern "C"
