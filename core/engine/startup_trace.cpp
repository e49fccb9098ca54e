/*
 * Records when each start-up step of a playback first happens and turns those times into the
 * millisecond spans an outgoing video frame carries. A reset returns the milestones to 0, which is
 * what lets the next compare-and-set take effect. Packet reads feed the packet and keyframe times,
 * and filling a frame adds the output time before it computes the spans.
 */
#include "core/engine/startup_trace.h"

#include "core/engine/player.h"

namespace ovra::engine {
namespace {

// Milliseconds from `from` to `to`, rounded; -1 when either is missing or `to` is earlier.
int64_t span_ms(int64_t from, int64_t to) {
    // Adding 500 before the division rounds to the nearest millisecond: 1000 to 2500 us gives 2000
    // / 1000 = 2, while 1000 to 2400 gives 1.
    if (from <= 0 || to <= 0 || to < from) return -1;
    return (to - from + 500) / 1000;
}

}  // namespace

void reset_startup_milestones(StartupMilestones* m) {
    m->open_us.store(0);
    m->first_play_us.store(0);
    m->first_video_packet_us.store(0);
    m->first_keyframe_packet_us.store(0);
    m->first_decoded_frame_us.store(0);
    m->first_output_us.store(0);
    m->packets_before_keyframe.store(0);
    m->warmup_packets_fed.store(0);
    m->trace_finished.store(0);
}

bool startup_milestones_running(const StartupMilestones& m) {
    return (m.open_us.load(std::memory_order_acquire) > 0 || m.first_play_us.load(std::memory_order_acquire) > 0) &&
           !m.trace_finished.load(std::memory_order_acquire);
}

void note_startup_milestone(std::atomic<int64_t>* milestone, int64_t now_us) {
    int64_t unset = 0;
    milestone->compare_exchange_strong(unset, now_us);
}

void note_startup_video_packet_read(OvraPlayer* p, const AVPacket* packet, int64_t now_us) {
    StartupMilestones& m = p->startup;
    if (!packet->data || packet->size <= 0 || p->first_video_frame.load()) return;
    if (m.open_us.load() <= 0 && m.first_play_us.load() <= 0) return;
    note_startup_milestone(&m.first_video_packet_us, now_us);
    // Counting stops once a keyframe time is set: delta, delta, key, delta leaves the count at 2.
    if (packet->flags & AV_PKT_FLAG_KEY)
        note_startup_milestone(&m.first_keyframe_packet_us, now_us);
    else if (m.first_keyframe_packet_us.load() == 0)
        m.packets_before_keyframe.fetch_add(1);
}

void fill_startup_video_trace(StartupMilestones* m, int64_t now_us, FfiVideoFrame* frame) {
    if (!startup_milestones_running(*m)) return;
    // Must come before the loads below, so that the first frame already carries its own output
    // time.
    note_startup_milestone(&m->first_output_us, now_us);
    const int64_t open = m->open_us.load(), play = m->first_play_us.load();
    const int64_t packet = m->first_video_packet_us.load(), key = m->first_keyframe_packet_us.load();
    const int64_t decoded = m->first_decoded_frame_us.load(), output = m->first_output_us.load();
    // The order here fixes what each index of startup_trace_ms means. With open at 1000000, no
    // play time and the first packet at 1250400, index 1 is 250 while indexes 0 and 5 are -1.
    const int64_t spans[12] = {span_ms(open, play),    span_ms(open, packet),  span_ms(open, key),
                               span_ms(open, decoded), span_ms(open, output),  span_ms(play, packet),
                               span_ms(play, key),     span_ms(play, decoded), span_ms(play, output),
                               span_ms(packet, key),   span_ms(key, decoded),  span_ms(decoded, output)};
    frame->startup_trace_present = 1;
    for (int i = 0; i < 12; ++i) frame->startup_trace_ms[i] = spans[i];
    frame->packets_before_keyframe = static_cast<int32_t>(m->packets_before_keyframe.load());
    frame->warmup_packets_before_keyframe = static_cast<int32_t>(m->warmup_packets_fed.load());
}

}  // namespace ovra::engine
