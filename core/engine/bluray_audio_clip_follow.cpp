#include "core/engine/bluray_audio_clip_follow.h"

#include <strings.h>

#include <cstring>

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

constexpr int64_t kRemapSpacingUs = 5'000'001;
constexpr int64_t kDryAudioUs = 2'000'000;

int32_t audio_ordinal(const AVFormatContext* format, int32_t index) {
    int32_t order = 0;
    for (int32_t i = 0; i < index; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++order;
    return order;
}

// Both languages as the playlist gives them (else the streams' tags): equal, or one is missing.
bool same_language(const OvraDemuxerContext& d, int32_t a, int32_t b) {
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

bool same_audio_format(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_type == AVMEDIA_TYPE_AUDIO && b->codec_type == AVMEDIA_TYPE_AUDIO && a->codec_id == b->codec_id &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->sample_rate == b->sample_rate;
}

}  // namespace

bool follow_bluray_audio_clip_boundary(OvraPlayer* p, BlurayAudioFollow& f, AVPacket* packet, uint64_t epoch,
                                       int64_t now) {
    const OvraDemuxerContext& d = p->demuxer;
    const AVFormatContext* format = d.open.format;
    if (d.open.custom_io != media::kBlurayReader || !format) return false;
    if (packet_queue_count(&p->audio_queue) > 0) {
        f.unselected_since_us = 0;
        return false;
    }
    if (now - f.last_remap_us < kRemapSpacingUs) return false;
    if (f.unselected_since_us == 0) {
        f.unselected_since_us = now;
        return false;
    }
    const int32_t selected = d.open.audio_stream.load();
    const int32_t index = packet->stream_index;
    const int32_t n = static_cast<int32_t>(format->nb_streams);
    if (now - f.unselected_since_us <= kDryAudioUs || selected < 0 || selected >= n || index < 0 || index >= n ||
        p->lanes.audio.selection.manual.load())
        return false;
    const AVCodecParameters* from = format->streams[selected]->codecpar;
    const AVCodecParameters* to = format->streams[index]->codecpar;
    if (!same_audio_format(from, to) || !same_language(d, selected, index)) return false;
    if (!ovra_commit_bluray_clip_boundary_audio_remap(p, selected, index)) return false;
    f.last_remap_us = now;
    f.unselected_since_us = 0;
    OVRA_LOG(kWarning, ovra::log::kTagPlayer, "bluray clip boundary audio remap: aidx %d → %d (codec=%s ch=%d sr=%d)",
             selected, index, avcodec_get_name(to->codec_id), to->ch_layout.nb_channels, to->sample_rate);
    ovra_packet_queue_put(&p->audio_queue, packet, epoch);
    return true;
}

}  // namespace ovra::engine
