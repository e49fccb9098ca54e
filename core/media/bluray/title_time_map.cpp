// The title-time map (title_time_map.h). A clip's timestamp t lies on the title at
// title_start + (t - in): relative to the first clip's own timestamps that is a shift of
// (title_start - title_start_1) - (in - in_1). The difference t - in is taken modulo 2^33
// (the transport stream's timestamp width), so a clip whose timestamps wrapped, or that the
// demuxer unwrapped, lands where its in time says.
#include "core/media/bluray/title_time_map.h"

#include <cmath>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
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
        const int64_t length = c.out_time > c.in_time ? static_cast<int64_t>(c.out_time - c.in_time) : 0;
        clips_.push_back({end, static_cast<int64_t>(c.in_time), static_cast<int64_t>(c.start_time), length});
    }
    // One clip has no boundary to map: its title keeps the per-lane correction.
    if (end == 0 || clips_.size() < 2) {
        clips_.clear();
        return;
    }
    mapped_.store(1, std::memory_order_release);
}

void TitleTimeMap::clear() {
    mapped_.store(0, std::memory_order_release);
    clips_.clear();
    last_shift_.clear();
    last_picture_.clear();
}

int TitleTimeMap::clip_at(int64_t position) const {
    if (position < 0 || clips_.empty()) return -1;
    for (size_t i = 0; i < clips_.size(); ++i)
        if (static_cast<uint64_t>(position) < clips_[i].end_byte) return static_cast<int>(i);
    // Past the end: what the demuxer hands out when the title's bytes ran out is the last clip's.
    return static_cast<int>(clips_.size()) - 1;
}

int64_t TitleTimeMap::shift_at(int64_t position, int64_t ticks) const {
    const int k = clip_at(position);
    if (k <= 0) return 0;
    const Clip& first = clips_.front();
    const Clip& clip = clips_[static_cast<size_t>(k)];
    const Clip& before = clips_[static_cast<size_t>(k) - 1];
    const int64_t start = first.in_ticks + (clip.title_ticks - first.title_ticks);  // on the title
    const int64_t own = start + wrapped(ticks - clip.in_ticks);
    // Where the clip's bytes say the packet lies on the title (the clip's length spread over its
    // bytes). A packet whose time already is the title's (the first of a stream after a clip
    // boundary may come so) is nearer there as it is than moved.
    const int64_t length = clip.length_ticks;
    const uint64_t bytes = clip.end_byte - before.end_byte;
    const double along =
        bytes > 0 ? static_cast<double>(static_cast<uint64_t>(position) - before.end_byte) / static_cast<double>(bytes)
                  : 0.0;
    const double expected = static_cast<double>(start) + along * static_cast<double>(length);
    const int64_t as_is = first.in_ticks + wrapped(ticks - first.in_ticks);
    if (length > 0 && std::fabs(static_cast<double>(as_is) - expected) < std::fabs(static_cast<double>(own) - expected))
        return as_is - ticks;
    return own - ticks;
}

void TitleTimeMap::map_packet(AVPacket* packet, const AVStream* stream_info) {
    if (!packet || !stream_info || !mapped() || packet->stream_index < 0) return;
    const AVRational time_base = stream_info->time_base;
    if (time_base.num <= 0 || time_base.den <= 0) return;
    const int64_t own = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (own == AV_NOPTS_VALUE) return;
    const auto stream = static_cast<size_t>(packet->stream_index);
    if (last_shift_.size() <= stream) {
        last_shift_.resize(stream + 1, 0);
        last_picture_.resize(stream + 1, AV_NOPTS_VALUE);
    }
    // The frames a parser splits out of one PES after its first carry no position (and times the
    // demuxer carried on from the PES's own): they belong to the clip of the packet before.
    const int64_t shift =
        packet->pos >= 0 ? shift_at(packet->pos, av_rescale_q(own, time_base, kTicks)) : last_shift_[stream];
    last_shift_[stream] = shift;
    const int64_t moved = av_rescale_q(shift, kTicks, time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += moved;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += moved;
    // At a clip boundary the next clip's first picture can come twice, the first time already on
    // the title's timeline: the second is decoded (it starts the clip's references) but not shown.
    if (stream_info->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || packet->pts == AV_NOPTS_VALUE) return;
    if (packet->pts == last_picture_[stream]) packet->flags |= AV_PKT_FLAG_DISCARD;
    last_picture_[stream] = packet->pts;
}

}  // namespace ovra::media::bluray
