// The title-time map (title_time_map.h). A clip's timestamp t lies on the title at
// title_start + (t - in): relative to the first clip's own timestamps that is a shift of
// (title_start - title_start_1) - (in - in_1). The difference t - in is taken modulo 2^33
// (the transport stream's timestamp width), so a clip whose timestamps wrapped, or that the
// demuxer unwrapped, lands where its in time says.
#include "core/media/bluray/title_time_map.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <libbluray/bluray.h>

#include "core/media/bluray/bluray_context.h"

namespace ovra::media::bluray {
namespace {

constexpr int64_t kWrap = int64_t{1} << 33;
constexpr uint64_t kSourcePacketBytes = 192;
constexpr AVRational kTicks = {1, kTicksPerSecond};

// `d` reduced to [-2^32, 2^32).
int64_t wrapped(int64_t d) {
    d %= kWrap;
    if (d >= kWrap / 2) d -= kWrap;
    if (d < -kWrap / 2) d += kWrap;
    return d;
}

}  // namespace

void TitleTimeMap::build(const bd_title_info* info) {
    clear();
    if (!info || !info->clips || info->clip_count == 0) return;
    uint64_t end = 0;
    for (uint32_t i = 0; i < info->clip_count; ++i) {
        const BLURAY_CLIP_INFO& c = info->clips[i];
        end += static_cast<uint64_t>(c.pkt_count) * kSourcePacketBytes;
        clips_.push_back({end, static_cast<int64_t>(c.in_time), static_cast<int64_t>(c.start_time)});
    }
    if (end == 0) {
        clips_.clear();
        return;
    }
    mapped_.store(1, std::memory_order_release);
}

void TitleTimeMap::clear() {
    mapped_.store(0, std::memory_order_release);
    clips_.clear();
    last_shift_.clear();
}

int TitleTimeMap::clip_at(int64_t position) const {
    if (position < 0 || clips_.empty()) return -1;
    for (size_t i = 0; i < clips_.size(); ++i)
        if (static_cast<uint64_t>(position) < clips_[i].end_byte) return static_cast<int>(i);
    return -1;
}

int64_t TitleTimeMap::shift_at(int64_t position, int64_t ticks) const {
    const int k = clip_at(position);
    if (k <= 0) return 0;
    const Clip& first = clips_.front();
    const Clip& clip = clips_[static_cast<size_t>(k)];
    const int64_t title = first.in_ticks + (clip.title_ticks - first.title_ticks) + wrapped(ticks - clip.in_ticks);
    return title - ticks;
}

void TitleTimeMap::map_packet(AVPacket* packet, AVRational time_base) {
    if (!packet || !mapped() || packet->stream_index < 0 || time_base.num <= 0 || time_base.den <= 0) return;
    const int64_t own = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (own == AV_NOPTS_VALUE) return;
    const auto stream = static_cast<size_t>(packet->stream_index);
    if (last_shift_.size() <= stream) last_shift_.resize(stream + 1, 0);
    // The frames a parser splits out of one PES after its first carry no position (and times the
    // demuxer carried on from the PES's own): they belong to the clip of the packet before.
    const int64_t shift =
        packet->pos >= 0 ? shift_at(packet->pos, av_rescale_q(own, time_base, kTicks)) : last_shift_[stream];
    last_shift_[stream] = shift;
    if (shift == 0) return;
    const int64_t moved = av_rescale_q(shift, kTicks, time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += moved;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += moved;
}

}  // namespace ovra::media::bluray
