// Playback profiles, their names, and the policy records derived from profile, media
// information and configuration.
#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/sacd/sacd_reader.h"
#include "core/media/demuxer_steps.h"
#include "core/media/player_policy_source.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagProfile;
namespace {

// Null until set_player_policy_source installs a callback; it is atomic, so it can be replaced
// while other threads build policies.
std::atomic<PlayerPolicySource> g_source{nullptr};

// Gate for the entry points that take a player: true means in->demuxer is set, so the builders use
// it unchecked. They read in->config the same way, so a source that returns true must fill that
// too. The callback is loaded once, which keeps the null test and the call on the same pointer.
bool inputs_of(OvraPlayer* player, PlayerPolicyInputs* in) {
    const PlayerPolicySource source = g_source.load();
    return player && source && source(player, in) && in->demuxer;
}

// Values are one-based: 1 gives the first name, while 0, negative numbers and values past the end
// give "unknown". The order of each list passed in is therefore part of the numbering.
const char* name_in(int32_t value, std::initializer_list<const char*> names) {
    if (value < 1 || value > static_cast<int32_t>(names.size())) return "unknown";
    return names.begin()[value - 1];
}

// Container classes and video models, numbered as their names are listed in
// ovra_playback_container_class_name and ovra_playback_video_model_name (0: none).
enum ContainerClass : int {
    // 0 lies outside the name list and prints as "unknown".
    kContainerNone = 0,
    kContainerGenericFile = 1,
    kContainerMpegTs = 2,
    kContainerMpegPs = 3,
    kContainerMatroska = 4,
    kContainerAvi = 5,
    kContainerMovMp4 = 6,
    kContainerAsf = 7,
    kContainerFlv = 8,
    kContainerRealMedia = 9,
    kContainerDvdDisc = 10,
    kContainerBlurayDisc = 11,
    kContainerSacdDisc = 12,
    kContainerIsoOffset = 13,
};

// The sync eligibility check and the warmup policy compare with the plain numbers 1 and 2, so
// renumbering has to be carried through there.
enum VideoModel : int {
    kVideoNone = 0,
    kVideoH264 = 1,
    kVideoHevc = 2,
    kVideoMpeg2 = 3,
    kVideoVc1 = 4,
    kVideoAv1 = 5,
    kVideoVp9 = 6,
    kVideoOther = 7,
};

// HLS counts as transport only when the timeline starts more than a second after zero; otherwise
// ovra_resolve_playback_profile goes on to the generic file profile.
bool demuxer_format_is_transport_like(const OvraDemuxerContext* d) {
    if (demuxer_format_contains(d, "mpegts")) return true;
    return (demuxer_format_contains(d, "hls") || demuxer_format_contains(d, "applehttp")) &&
           d->open.global_start_offset > 1.0;
}

// Prefers the published record over the demuxer's own. The result is a reference into one of them,
// so it is valid only while the inputs' targets live.
const FfiMediaInfo& media_of(const PlayerPolicyInputs& in) {
    return in.published_media_info ? *in.published_media_info : in.demuxer->open.media_info;
}

// Indexed by profile number: profile 3 gives 2, "transport_pts", and profile 6 gives 3,
// "disc_title_local". A profile outside 0 to 9 gives 0.
int timing_model(int profile) {
    static constexpr int kModels[] = {0, 1, 1, 2, 1, 1, 3, 2, 4, 4};
    return profile >= 0 && profile <= 9 ? kModels[profile] : 0;
}

// Holds its own table so seeking can diverge from timing. Profile 7, the Blu-ray clip fallback,
// gives 2, "transport_preroll", while playlist profile 6 gives 3.
int seek_model(int profile) {
    static constexpr int kModels[] = {0, 1, 1, 2, 1, 1, 3, 2, 4, 4};
    return profile >= 0 && profile <= 9 ? kModels[profile] : 0;
}

// Only the generic file profile looks at the container's format names, where the first match wins;
// the other profiles already determine the class.
ContainerClass resolve_container_class(const OvraDemuxerContext* d, int profile) {
    switch (profile) {
        case OVRA_PROFILE_GENERIC_FILE:
            if (demuxer_format_contains(d, "matroska") || demuxer_format_contains(d, "webm")) return kContainerMatroska;
            if (demuxer_format_contains(d, "avi")) return kContainerAvi;
            if (demuxer_format_contains(d, "mov") || demuxer_format_contains(d, "mp4")) return kContainerMovMp4;
            if (demuxer_format_contains(d, "asf")) return kContainerAsf;
            if (demuxer_format_contains(d, "flv")) return kContainerFlv;
            if (demuxer_format_contains(d, "rm") || demuxer_format_contains(d, "real")) return kContainerRealMedia;
            if (demuxer_format_contains(d, "mpeg")) return kContainerMpegPs;
            return kContainerGenericFile;
        case OVRA_PROFILE_MATROSKA_FILE:
            return kContainerMatroska;
        case OVRA_PROFILE_GENERIC_MPEGTS:
            return kContainerMpegTs;
        case OVRA_PROFILE_GENERIC_ISO_OFFSET:
            return kContainerIsoOffset;
        case OVRA_PROFILE_DVD_ISO_PS:
            return kContainerDvdDisc;
        case OVRA_PROFILE_BLURAY_PLAYLIST_TS:
        case OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS:
            return kContainerBlurayDisc;
        case OVRA_PROFILE_SACD_ISO_AUDIO:
        case OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO:
            return kContainerSacdDisc;
        default:
            return kContainerNone;
    }
}

// AV_CODEC_ID_NONE means there is no video and stays apart from an unlisted codec, which becomes
// kVideoOther.
VideoModel resolve_video_model(int codec) {
    switch (codec) {
        case AV_CODEC_ID_NONE:
            return kVideoNone;
        case AV_CODEC_ID_H264:
            return kVideoH264;
        case AV_CODEC_ID_HEVC:
            return kVideoHevc;
        case AV_CODEC_ID_MPEG2VIDEO:
            return kVideoMpeg2;
        case AV_CODEC_ID_VC1:
            return kVideoVc1;
        case AV_CODEC_ID_AV1:
            return kVideoAv1;
        case AV_CODEC_ID_VP9:
            return kVideoVp9;
        default:
            return kVideoOther;
    }
}

// Returns 1 for no tracks, 2 for text, 3 for bitmap and 4 for a mix, in the order of
// ovra_playback_subtitle_model_name. The count is clamped because it can exceed the filled
// entries.
int subtitle_model(const FfiMediaInfo& m) {
    if (m.subtitleTrackCount == 0) return 1;
    bool bitmap = false, text = false;
    for (int i = 0; i < std::min(m.subtitleTrackCount, OVRA_MEDIA_MAX_SUBTITLE_TRACKS); ++i) {
        (m.subtitleTracks[i].bitmap ? bitmap : text) = true;
    }
    return bitmap && text ? 4 : bitmap ? 3 : text ? 2 : 0;
}

// A cpu count or memory size of 0 doesn't trigger the limit, so unreported values aren't taken for
// weak hardware. 3071 MB is limited and 3072 MB is not.
bool ovra_hardware_capability_prefers_constrained_video_pipeline(const PlayerPolicyInputs& in) {
    const FfiCoreConfig& c = *in.config;
    return in.runtime_low_power || c.low_power || c.cpu_count == 1 || c.cpu_count == 2 ||
           (c.memory_mb >= 1 && c.memory_mb <= 3071);
}

// In FFmpeg's AVFieldOrder the values 2 to 5 are the interlaced orders, 0 is unknown and 1
// progressive. When the record isn't interlaced, the open stream is asked too, since its
// parameters may know more than the stored copy.
bool interlaced(const PlayerPolicyInputs& in) {
    int order = media_of(in).fieldOrder;
    const DemuxerOpenState& s = in.demuxer->open;
    if ((order < 2 || order > 5) && s.format && s.video_stream >= 0)
        order = s.format->streams[s.video_stream]->codecpar->field_order;
    return order >= 2 && order <= 5;
}

void apply_remote_file_sync(SyncPolicy& p) {
    p.d216 = 0.25;
    p.d224 = 2.0;
    p.d232 = 0.25;
    p.d240 = 2.0;
}

// Remote sources of most profiles read ahead the same way.
void apply_remote_read_ahead(SyncPolicy& p) {
    p.d248 = 0.1;
    p.d256 = 10.0;
}

// A local file keeps the base values of build_sync_policy. Remote files get the read-ahead values,
// and only H.264 in MOV or MP4 gets the rest.
void apply_generic_file(SyncPolicy& p, const PlayerPolicyInputs& in, bool http, VideoModel video) {
    if (!http) return;
    apply_remote_read_ahead(p);
    if (resolve_container_class(in.demuxer, OVRA_PROFILE_GENERIC_FILE) != kContainerMovMp4 || video != kVideoH264)
        return;
    p.audio_emit_after_preroll = 1;
    p.i392 = 4;
    p.flag185 = 1;
    apply_remote_file_sync(p);
}

// The first three values apply to local and remote files alike. Remote HEVC with more than two
// channels goes on to the full set, so a six-channel track gets it and a stereo one stops after
// the read-ahead values.
void apply_matroska_file(SyncPolicy& p, const FfiMediaInfo& m, bool http, VideoModel video) {
    p.d56 = 0.12;
    p.d136 = 0.08;
    p.d144 = 0.03;
    if (!http) return;
    apply_remote_read_ahead(p);
    if (video != kVideoHevc || m.audioChannels <= 2) return;
    p.audio_emit_after_preroll = 1;
    p.i392 = 1;
    p.d32 = p.d40 = 0.5;
    p.flag152 = 1;
    p.d160 = 0.02;
    p.flag184 = p.flag185 = p.flag186 = 1;
    p.d192 = 2.0;
    apply_remote_file_sync(p);
}

// Runs after the shared values of apply_mpegts and replaces some of them. The local branch also
// clears d264, which build_sync_policy had set to 0.2.
void apply_interlaced_transport(SyncPolicy& p, bool http) {
    p.interlaced_transport = 1;
    p.d136 = 0.05;
    p.d144 = 0.02;
    if (!http) {
        p.d56 = 0.04;
        p.d264 = 0;
        return;
    }
    p.d56 = 1.6;
    p.d64 = 0.32;
    p.d72 = 0.16;
    p.i80 = 3;
    p.i84 = 4;
    p.i88 = 10;
    p.i92 = 18;
    p.i96 = 8;
    p.i100 = 14;
    p.d104 = p.d120 = 0.18;
    p.d112 = p.d128 = 0.1;
    p.d264 = 0.2;
}

// Sets what interlaced and progressive streams share, then splits; seek_preroll, d32 and d40 are
// 2.5 in both.
void apply_mpegts(SyncPolicy& p, const PlayerPolicyInputs& in, bool http) {
    p.transport = p.output_reanchor = p.audio_emit_after_preroll = 1;
    p.flag396 = 1;
    p.i392 = 3;
    p.d232 = 0.25;
    p.d240 = 2.0;
    p.d32 = p.d40 = p.seek_preroll = 2.5;
    // The return keeps the progressive values below from overwriting the interlaced ones.
    if (interlaced(in)) {
        apply_interlaced_transport(p, http);
        return;
    }
    p.d56 = 0.055;
    p.d136 = 0.08;
    p.d144 = 0.03;
}

// Called from apply_bluray after its shared values. Several base values are raised here, such as
// d192 from 1.5 to 2.0 and d384 from 0.5 to 0.8, so it must run after the defaults are in place.
void apply_remote_bluray(SyncPolicy& p, VideoModel video) {
    p.flag11 = video == kVideoVc1 ? 0 : 1;
    p.flag152 = 1;
    p.d160 = 0.02;
    p.d32 = 3.0;
    // Twice the usual 6.0 for HEVC; the local branch of apply_bluray uses the same 12.0 for that
    // codec.
    p.d40 = video == kVideoHevc ? 12.0 : 6.0;
    p.d56 = 0.6;
    p.d64 = p.d72 = 0.6;
    p.i80 = 4;
    p.i84 = 2;
    p.i88 = 16;
    p.i92 = 24;
    p.i96 = 6;
    p.i100 = 10;
    p.d104 = 0.24;
    p.d112 = 0.45;
    p.d120 = 0.24;
    p.d128 = 0.45;
    p.flag184 = p.flag185 = p.flag186 = 1;
    p.d192 = 2.0;
    p.d200 = 0.7;
    p.d216 = 0.5;
    p.d224 = 10.0;
    p.d232 = 0.25;
    p.d240 = 2.0;
    apply_remote_read_ahead(p);
    p.d280 = 0.45;
    p.i288 = 3;
    p.i292 = 2;
    p.d296 = 1.5;
    p.flag304 = 1;
    p.d312 = 0.08;
    p.d320 = 0.65;
    p.d328 = 0.7;
    p.d336 = 0.65;
    p.d344 = 15.0;
    p.i352 = 4;
    p.d360 = 1.5;
    p.d368 = 0.08;
    p.d376 = 0.3;
    p.d384 = 0.8;
}

// Sets both transport and bluray. display_kind relies on the pair: transport alone is shown as a
// transport display, while a Blu-ray goes on to the HDR checks.
void apply_bluray(SyncPolicy& p, int profile, bool http, VideoModel video) {
    p.transport = p.bluray = 1;
    p.output_reanchor = p.audio_emit_after_preroll = p.flag9 = p.flag10 = 1;
    p.flag396 = 1;
    p.i392 = 2;
    p.seek_preroll = 1.0;
    p.d136 = 0.05;
    p.d144 = 0.02;
    // 1.0 / 24 is about 0.042, one frame at 24 frames per second, against 0.09 for the other
    // codecs.
    p.d168 = video == kVideoVc1 ? 1.0 / 24 : 0.09;
    if (http) {
        apply_remote_bluray(p, video);
        return;
    }
    // The playlist profile gets 6.0 and the clip fallback 8.0. The next line copies this value
    // unless the video is HEVC, so the order of the two matters.
    p.d32 = profile == OVRA_PROFILE_BLURAY_PLAYLIST_TS ? 6.0 : 8.0;
    p.d40 = video == kVideoHevc ? 12.0 : p.d32;
    p.d56 = 0.04;
    // Undoes the base values 0.02 and 2, which build_sync_policy set for all profiles.
    p.d160 = 0;
    p.i292 = 0;
}

void apply_dvd(SyncPolicy& p, bool http) {
    p.seek_preroll = 0.25;
    if (http) apply_remote_read_ahead(p);
}

// Overlays the profile's values on the defaults already in `p`. Profiles without a case, such as
// the ISO offset one, keep the defaults, and SACD only sets its flag.
void apply_profile(SyncPolicy& p, const PlayerPolicyInputs& in, int profile) {
    const bool http = in.demuxer->open.source_is_http;
    const FfiMediaInfo& m = media_of(in);
    const VideoModel video = resolve_video_model(m.videoCodecId);
    switch (profile) {
        case OVRA_PROFILE_GENERIC_FILE:
            apply_generic_file(p, in, http, video);
            break;
        case OVRA_PROFILE_MATROSKA_FILE:
            apply_matroska_file(p, m, http, video);
            break;
        case OVRA_PROFILE_GENERIC_MPEGTS:
            apply_mpegts(p, in, http);
            break;
        case OVRA_PROFILE_BLURAY_PLAYLIST_TS:
        case OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS:
            apply_bluray(p, profile, http, video);
            break;
        case OVRA_PROFILE_SACD_ISO_AUDIO:
        case OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO:
            p.sacd = 1;
            break;
        case OVRA_PROFILE_DVD_ISO_PS:
            apply_dvd(p, http);
            break;
        default:
            break;
    }
}

// Picks a thread count from the cores, the larger picture dimension and the hardware limit.
// Unlimited 3840x2160 video gets 3 threads on 6 cores and 4 on 8; 1280x720 gets 2 on 4 cores. 0
// means the core count is unknown.
int decoder_threads(const PlayerPolicyInputs& in, bool limited) {
    const FfiCoreConfig& c = *in.config;
    if (c.cpu_count < 1) return 0;
    const int codec = media_of(in).videoCodecId;
    // Comes before the size rules, so hardware-decoded H.264 or HEVC gets one thread whatever its
    // resolution.
    if (c.hwaccel == 1 && ((codec == AV_CODEC_ID_H264 && c.h264_hw_decode == 2) ||
                           (codec == AV_CODEC_ID_HEVC && c.hevc_hw_decode == 2))) {
        return 1;
    }
    // Taking the larger side treats portrait and landscape alike: 1080x1920 counts as 1920.
    const int dimension = std::max(media_of(in).width, media_of(in).height);
    // A limited device gets at most two threads, and the second only for large pictures on more
    // than one core.
    if (limited) return dimension >= 1920 && c.cpu_count != 1 ? 2 : 1;
    if (dimension < 1920) return c.cpu_count > 3 ? 2 : 1;
    // One and two cores were handled by the limit above, so the first branch means exactly three
    // cores.
    return c.cpu_count < 4 ? 2 : c.cpu_count < 8 ? 3 : 4;
}

// The render contract's semantics, numbered as its record documents them.
enum ContainerSemantic : int32_t {
    kSemanticUnknown = 0,
    kSemanticFile = 1,
    kSemanticMatroska = 2,
    kSemanticTransport = 3,
    kSemanticDiscImage = 4,
    kSemanticBluray = 5,
    kSemanticSacd = 6,
};

// ovra_resolve_remote_hdr_mp4_warmup_policy tests for HDR with the plain range 2 to 4, so HDR10,
// Dolby Vision and HLG have to stay adjacent.
enum DisplaySemantic : int32_t {
    kDisplayUnknown = 0,
    kDisplaySdr = 1,
    kDisplayHdr10 = 2,
    kDisplayDolbyVision = 3,
    kDisplayHlg = 4,
    kDisplayTransport = 5,
    kDisplaySacd = 6,
};

// The high-dynamic-range displays whose pictures the host composes itself.
bool hdr_display(int32_t display) {
    return display == kDisplayHdr10 || display == kDisplayDolbyVision || display == kDisplayHlg;
}

// The order of the tests decides: SACD and plain transport streams are settled before any colour
// data is read. Dolby Vision comes before the transfer function because such a stream can also
// carry the SMPTE 2084 transfer and would otherwise be reported as HDR10.
DisplaySemantic display_kind(const SyncPolicy& p, const FfiMediaInfo& m, int profile) {
    if (p.sacd) return kDisplaySacd;
    if (p.transport && !p.bluray) return kDisplayTransport;
    if (m.doviPresent) return kDisplayDolbyVision;
    if (m.colorTransfer == AVCOL_TRC_SMPTE2084) return kDisplayHdr10;
    if (m.colorTransfer == AVCOL_TRC_ARIB_STD_B67) return kDisplayHlg;
    return profile != OVRA_PROFILE_NONE ? kDisplaySdr : kDisplayUnknown;
}

// Has no default label, so a compiler that checks enum switches can point out a container class
// added without a case.
ContainerSemantic container_semantic(ContainerClass klass) {
    switch (klass) {
        case kContainerGenericFile:
        case kContainerMpegPs:
        case kContainerAvi:
        case kContainerMovMp4:
        case kContainerAsf:
        case kContainerFlv:
        case kContainerRealMedia:
            return kSemanticFile;
        case kContainerMpegTs:
            return kSemanticTransport;
        case kContainerMatroska:
            return kSemanticMatroska;
        case kContainerDvdDisc:
        case kContainerIsoOffset:
            return kSemanticDiscImage;
        case kContainerBlurayDisc:
            return kSemanticBluray;
        case kContainerSacdDisc:
            return kSemanticSacd;
        case kContainerNone:
            break;
    }
    return kSemanticUnknown;
}

}  // namespace

// With null, inputs_of fails from then on and the player entry points return their empty results.
void set_player_policy_source(PlayerPolicySource source) { g_source.store(source); }

// Works in layers: defaults, then the profile's values, then the hardware limits. Later layers
// overwrite or lower earlier ones, so the order can't change. It doesn't touch the cache, which
// lets the cache functions call it while holding the lock.
SyncPolicy build_sync_policy(const PlayerPolicyInputs& in) {
    SyncPolicy p{};
    const int profile = ovra_resolve_playback_profile(in.demuxer);
    p.profile = profile;
    p.d160 = 0.02;
    p.d176 = 2.0;
    p.d192 = 1.5;
    p.i208 = 65536;
    p.i212 = 2097152;
    p.d264 = 0.2;
    p.d272 = 1800.0;
    p.i292 = 2;
    p.d368 = 0.04;
    p.d376 = 0.15;
    p.d384 = 0.5;
    apply_profile(p, in, profile);
    p.cpu_count = std::max(in.config->cpu_count, 0);
    p.memory_mb = std::max(in.config->memory_mb, 0);
    // Needs no value from `p`; it reads the configuration and the runtime low-power state
    // directly.
    const bool limited = ovra_hardware_capability_prefers_constrained_video_pipeline(in);
    p.constrained_video_pipeline = limited;
    p.decoder_threads = decoder_threads(in, limited);
    // These steps only lower values. For a remote Blu-ray, i92 goes from 24 to 16 and i100 from 10
    // to 8, while i88 stays at 16 and i96 at 6. For remote interlaced transport, d56 drops from
    // 1.6 to 0.6.
    if (limited) {
        p.d56 = std::min(p.d56, 0.6);
        p.d64 = std::min(p.d64, 0.3);
        p.d72 = std::min(p.d72, 0.45);
        p.i92 = std::min(p.i92, 16);
        p.i100 = std::min(p.i100, 8);
        // Keeps i88 from exceeding the lowered i92, and the next line does the same for i96 and
        // i100. The test skips profiles that leave the upper value at 0.
        if (p.i92 > 0) p.i88 = std::min(p.i88, p.i92);
        if (p.i100 > 0) p.i96 = std::min(p.i96, p.i100);
    }
    return p;
}

// Derives the numbered models from the profile, media record and open state, then the permissions
// from those models. It is rebuilt on every call and not cached.
FfiPlaybackCapabilityMatrix build_capability_matrix(const PlayerPolicyInputs& in) {
    FfiPlaybackCapabilityMatrix x{};
    const OvraDemuxerContext* d = in.demuxer;
    const FfiMediaInfo& m = media_of(in);
    const int profile = ovra_resolve_playback_profile(d);
    x.profile = profile;
    x.containerClass = resolve_container_class(d, profile);
    x.timingModel = timing_model(profile);
    x.seekModel = seek_model(profile);
    // Requires an actual SACD reader with a context, since sacd_is_dst below is handed that
    // context; an SACD profile without one falls back to the codec checks.
    const bool sacd_reader =
        (profile == OVRA_PROFILE_SACD_ISO_AUDIO || profile == OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO) &&
        d->open.custom_io == kSacdReader && d->open.custom_io_context;
    // A DST disc gives 5 and raw DSD gives 4, matching ovra_playback_audio_model_name. Without the
    // reader, DTS gives 2, TrueHD 3, other codecs 1 and no audio 0.
    x.audioModel = sacd_reader                            ? (sacd::sacd_is_dst(d->open.custom_io_context) ? 5 : 4)
                   : m.audioCodecId == AV_CODEC_ID_NONE   ? 0
                   : m.audioCodecId == AV_CODEC_ID_DTS    ? 2
                   : m.audioCodecId == AV_CODEC_ID_TRUEHD ? 3
                                                          : 1;
    x.videoModel = resolve_video_model(m.videoCodecId);
    x.subtitleModel = subtitle_model(m);
    const DemuxerOpenState& s = d->open;
    // 1 is local and 2 to 5 are the remote kinds. A source that can't seek is tested before the
    // reader kind, so it is 5, "remote_http_linear", even behind a disc reader.
    if (!s.source_is_http)
        x.networkModel = 1;
    else if (!in.config->seekable)
        x.networkModel = 5;
    else
        x.networkModel = s.custom_io == kSacdReader ? 3 : s.custom_io == kBlurayReader ? 4 : 2;
    x.canOpen = profile != 0;
    x.canPlay = profile != 0 && (s.video_stream >= 0 || s.audio_stream.load() >= 0);
    // 0 is an unknown model and 5 is "disabled" in the seek model names. Resume and background
    // resume copy this result.
    x.canSeek = x.seekModel != 0 && x.seekModel != 5;
    x.canResume = x.canSeek;
    // Switching audio takes at least two tracks, while one subtitle track is enough on the next
    // line.
    x.canSwitchAudioTrack = m.audioTrackCount > 1;
    x.canSwitchSubtitleTrack = m.subtitleTrackCount >= 1;
    x.canChangeRate = x.canPlay;
    x.canBackgroundResume = x.canSeek;
    x.supportsRemoteHttp = profile != 0 && x.networkModel >= 2 && x.networkModel <= 5;
    return x;
}

// Combines user settings with the capability matrix. The sync policy is built afresh for its SACD
// flag alone, so the result doesn't depend on the cache.
FfiPlaybackInteractionPolicy build_interaction_policy(const PlayerPolicyInputs& in) {
    FfiPlaybackInteractionPolicy p{};
    const FfiCoreConfig& c = *in.config;
    const FfiMediaInfo& m = media_of(in);
    const FfiPlaybackCapabilityMatrix x = build_capability_matrix(in);
    const bool sacd = build_sync_policy(in).sacd;
    const bool chinese = ovra_preferred_subtitle_language_prefers_chinese(c.preferred_subtitle_language);
    p.defaultEnableSubtitle = c.subtitles_enabled;
    p.defaultAutoSelectSubtitle = c.subtitles_enabled && c.subtitle_auto_select;
    // Depends on automatic selection and language but not on whether subtitles are enabled, unlike
    // the line above.
    p.preferBilingualSubtitle = c.subtitle_auto_select && chinese;
    p.preferChineseSubtitle = chinese;
    p.preserveAudioWhenBackgrounded = m.audioCodecId != 0 && x.canPlay;
    // Suspending video presupposes that audio goes on, so it is off for silent files as well as
    // for SACD.
    p.suspendVideoWhenBackgrounded = p.preserveAudioWhenBackgrounded && m.videoCodecId != 0 && !sacd;
    p.preferPictureInPicture = x.canPlay && m.videoCodecId != 0 && !sacd;
    p.persistResumeHistory = x.canResume;
    // Discs offer chapter navigation even when the record holds no chapters.
    p.exposeChapterNavigation = m.chapterCount >= 1 || in.demuxer->open.disc_info.disc_type != 0;
    p.exposeAudioTrackManagement = m.audioTrackCount >= 1;
    p.exposeSubtitleTrackManagement = m.subtitleTrackCount >= 1;
    return p;
}

// Turns container and display semantics into hints for the host's renderer. Fields not set here
// stay zero from the initialisation, including the Dolby Vision numbers of a source without that
// record.
FfiPlaybackRenderContract build_render_contract(const PlayerPolicyInputs& in) {
    FfiPlaybackRenderContract r{};
    const FfiMediaInfo& m = media_of(in);
    const SyncPolicy policy = build_sync_policy(in);
    const ContainerClass klass = resolve_container_class(in.demuxer, policy.profile);
    const ContainerSemantic cs = container_semantic(klass);
    const DisplaySemantic ds = display_kind(policy, m, policy.profile);
    r.containerSemantic = cs;
    r.displaySemantic = ds;
    if (m.doviPresent) {
        r.dolbyVisionProfile = static_cast<int32_t>(m.doviProfile);
        r.dolbyVisionBlSignalCompatibilityId = static_cast<int32_t>(m.doviBlSignalCompatibilityId);
    }
    // Must be computed before the next field, which excludes it: HDR10 in Matroska allows the
    // fallback and loses the display layer preference, while HLG in Matroska does the reverse.
    r.allowControlledHdrSdrFallback =
        (cs == kSemanticMatroska || cs == kSemanticTransport) && ds == kDisplayHdr10 && !policy.bluray;
    r.preferDisplayLayerExtendedDynamicRangeContent =
        (hdr_display(ds) || ds == kDisplayTransport) && !r.allowControlledHdrSdrFallback;
    // Blu-ray and Matroska leave Dolby Vision out of this preference; plain files include it
    // through hdr_display. Other containers keep 0.
    if (cs == kSemanticBluray || cs == kSemanticMatroska)
        r.preferPureOriginalHdrPath = ds == kDisplayHdr10 || ds == kDisplayHlg;
    else if (cs == kSemanticFile)
        r.preferPureOriginalHdrPath = hdr_display(ds);
    r.preferDolbyVisionOriginalPath = cs == kSemanticFile && ds == kDisplayDolbyVision && r.dolbyVisionProfile == 5;
    r.forceOriginalHdrColorMetadataOverride =
        klass == kContainerBlurayDisc && (ds == kDisplayHdr10 || ds == kDisplayHlg);
    // Sets `any` if a stored track is a bitmap, and `selected` only when the chosen ordinal lies
    // inside the table. The return value says whether it did, so "text track chosen" and "no
    // usable choice" stay distinct.
    auto bitmap_facts = [](const FfiMediaInfo& info, uint8_t* any, uint8_t* selected) {
        const int count = std::min(info.subtitleTrackCount, OVRA_MEDIA_MAX_SUBTITLE_TRACKS);
        for (int i = 0; i < count; ++i) *any = *any || info.subtitleTracks[i].bitmap;
        const int chosen = info.subtitleSelectedIndex;
        if (chosen >= 0 && chosen < count) *selected = info.subtitleTracks[chosen].bitmap;
        return chosen >= 0 && chosen < count;
    };
    uint8_t any = 0, selected = 0;
    const bool valid = bitmap_facts(m, &any, &selected);
    // Published information may lack subtitle facts, so the demuxer's own record fills the gaps
    // one by one; a valid published choice is not replaced.
    if (!any || !valid) {
        uint8_t own_any = 0, own_selected = 0;
        const bool own_valid = bitmap_facts(in.demuxer->open.media_info, &own_any, &own_selected);
        if (!any) any = own_any;
        if (!valid && own_valid) selected = own_selected;
    }
    r.hasBitmapSubtitleTracks = any;
    r.selectedSubtitleTrackIsBitmap = selected;
    r.requiresHdrBitmapSubtitleCompositionContract = hdr_display(ds) && selected;
    return r;
}

}  // namespace ovra::media

using namespace ovra::media;

extern "C" {

// Goes from the most specific evidence to the least: pinned profile, custom reader, disc type, ISO
// offset, then container format. An ISO slice of a DVD thus gives the DVD profile before its
// format is looked at.
int32_t ovra_resolve_playback_profile(const OvraDemuxerContext* d) {
    if (!d) return 0;
    const DemuxerOpenState& s = d->open;
    // Keeps the answer constant once ovra_refresh_playback_profile has stored it, even if later
    // facts would give another.
    if (s.pinned_profile != 0) return s.pinned_profile;
    const int disc = s.disc_info.disc_type;
    switch (s.custom_io) {
        case kIsoSlice:
            return disc == OVRA_DISC_BLURAY ? OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS
                   : disc == OVRA_DISC_DVD  ? OVRA_PROFILE_DVD_ISO_PS
                                            : OVRA_PROFILE_GENERIC_ISO_OFFSET;
        case kBlurayReader:
            return OVRA_PROFILE_BLURAY_PLAYLIST_TS;
        case kSacdReader:
            return OVRA_PROFILE_SACD_ISO_AUDIO;
        default:
            break;
    }
    // Reached when none of the three readers above is in use but the disc was still identified.
    if (disc == OVRA_DISC_BLURAY) return OVRA_PROFILE_BLURAY_PLAYLIST_TS;
    if (disc == OVRA_DISC_DVD) return OVRA_PROFILE_DVD_ISO_PS;
    if (s.iso_offset_fallback) return OVRA_PROFILE_GENERIC_ISO_OFFSET;
    if (demuxer_format_contains(d, "matroska") || demuxer_format_contains(d, "webm")) return OVRA_PROFILE_MATROSKA_FILE;
    if (demuxer_format_is_transport_like(d)) return OVRA_PROFILE_GENERIC_MPEGTS;
    return OVRA_PROFILE_GENERIC_FILE;
}

// Pins the resolved profile. Since resolving returns a pinned value as it is, calling this again
// changes nothing until pinned_profile is set back to 0.
int32_t ovra_refresh_playback_profile(OvraDemuxerContext* d) {
    if (!d) return 0;
    const int previous = d->open.pinned_profile;
    const int profile = ovra_resolve_playback_profile(d);
    d->open.pinned_profile = profile;
    // Logs only a change, so repeated refreshes don't repeat the message.
    if (profile != previous)
        OVRA_LOG(kInfo, kTagProfile, "playback profile resolved: %s", ovra_playback_profile_name(profile));
    const TransportProbe& t = d->open.transport;
    if (profile == OVRA_PROFILE_GENERIC_MPEGTS && t.status == kTransportConfirmed) {
        OVRA_LOG(kInfo, kTagProfile,
                 "generic_mpegts profile backed by TS boundary probe: packet_size=%d sync_offset=%d "
                 "pcr_packets=%d pcr_monotonic=%d",
                 t.packet_size, t.sync_offset, t.pcr_packets, t.pcr_monotonic);
    }
    return profile;
}

// Position is the profile number, which also indexes the timing and seek tables; a new name
// belongs at the end.
const char* ovra_playback_profile_name(int32_t v) {
    return name_in(v, {"generic_file", "matroska_file", "generic_mpegts", "generic_iso_offset", "dvd_iso_ps",
                       "bluray_playlist_ts", "bluray_clip_fallback_ts", "sacd_iso_audio", "hybrid_sacd_iso_audio"});
}
// Follows the order of ContainerClass, so 4 prints "matroska" and 6 "mov_mp4".
const char* ovra_playback_container_class_name(int32_t v) {
    return name_in(v, {"generic_file", "mpegts", "mpegps", "matroska", "avi", "mov_mp4", "asf", "flv", "realmedia",
                       "dvd_disc", "bluray_disc", "sacd_disc", "generic_iso_offset"});
}
const char* ovra_playback_timing_model_name(int32_t v) {
    return name_in(v, {"file_local_pts", "transport_pts", "disc_title_local", "audio_frame_indexed"});
}
// "disabled" is number 5, the value build_capability_matrix excludes when it sets canSeek.
const char* ovra_playback_seek_model_name(int32_t v) {
    return name_in(v, {"keyframe", "transport_preroll", "disc_playlist_preroll", "audio_frame_exact", "disabled"});
}
const char* ovra_playback_audio_model_name(int32_t v) {
    return name_in(v, {"standard", "dts_family", "truehd_family", "dsd_raw", "dst_compressed"});
}
const char* ovra_playback_video_model_name(int32_t v) {
    return name_in(v, {"h264_family", "hevc_family", "mpeg2", "vc1", "av1", "vp9", "other"});
}
const char* ovra_playback_subtitle_model_name(int32_t v) { return name_in(v, {"none", "text", "bitmap", "mixed"}); }
// Only the first name is local; code that tests for a remote source uses the range 2 to 5.
const char* ovra_playback_network_model_name(int32_t v) {
    return name_in(v, {"local", "remote_http_shared_io", "remote_http_explicit_range",
                       "remote_http_explicit_range_prefetch", "remote_http_linear"});
}

// Rebuilds at once under the cache's lock. The valid mark is false while the policy is replaced
// and is set only after the new one is complete.
void ovra_refresh_sync_policy_cache(OvraPlayer* player) {
    PlayerPolicyInputs in;
    if (!inputs_of(player, &in) || !in.cache) return;
    std::lock_guard lock(in.cache->mutex);
    in.cache->valid.store(false);
    in.cache->policy = build_sync_policy(in);
    in.cache->valid.store(true);
}

// Only drops the mark; the next ovra_make_sync_policy call does the rebuild.
void ovra_invalidate_sync_policy_cache(OvraPlayer* player) {
    PlayerPolicyInputs in;
    if (!inputs_of(player, &in) || !in.cache) return;
    std::lock_guard lock(in.cache->mutex);
    in.cache->valid.store(false);
}

// Returns a copy made under the lock, so a later refresh can't change what the caller holds.
// Without a cache the policy is built per call, and without inputs it is value-initialised with
// profile 0.
SyncPolicy ovra_make_sync_policy(OvraPlayer* player) {
    PlayerPolicyInputs in;
    if (!inputs_of(player, &in)) return SyncPolicy{};
    if (!in.cache) return build_sync_policy(in);
    std::lock_guard lock(in.cache->mutex);
    if (!in.cache->valid.load()) {
        in.cache->policy = build_sync_policy(in);
        in.cache->valid.store(true);
    }
    return in.cache->policy;
}

FfiPlaybackCapabilityMatrix ovra_make_playback_capability_matrix(OvraPlayer* player) {
    PlayerPolicyInputs in;
    return inputs_of(player, &in) ? build_capability_matrix(in) : FfiPlaybackCapabilityMatrix{};
}

FfiPlaybackInteractionPolicy ovra_make_playback_interaction_policy(OvraPlayer* player) {
    PlayerPolicyInputs in;
    return inputs_of(player, &in) ? build_interaction_policy(in) : FfiPlaybackInteractionPolicy{};
}

FfiPlaybackRenderContract ovra_make_playback_render_contract(OvraPlayer* player) {
    PlayerPolicyInputs in;
    return inputs_of(player, &in) ? build_render_contract(in) : FfiPlaybackRenderContract{};
}

// Limited to remote Matroska or MP4 with H.264 or HEVC. An HTTP MP4 with H.264 has profile 1,
// class 6, video model 1 and network model 2 and passes; the same file on disk has network model 1
// and fails.
int32_t ovra_is_file_like_av_sync_eligible(OvraPlayer* player) {
    PlayerPolicyInputs in;
    if (!inputs_of(player, &in)) return 0;
    const SyncPolicy p = ovra_make_sync_policy(player);
    const FfiPlaybackCapabilityMatrix x = build_capability_matrix(in);
    return (p.profile == 1 || p.profile == 2) && !p.transport && !p.bluray && !p.sacd && x.networkModel >= 2 &&
           x.networkModel <= 5 && (x.containerClass == 4 || x.containerClass == 6) &&
           (x.videoModel == 1 || x.videoModel == 2);
}

// Works from its arguments alone, with no player or lock. The timing values are filled in even
// when `enabled` is 0, so callers must test that flag first.
RemoteHdrMp4WarmupPolicy ovra_resolve_remote_hdr_mp4_warmup_policy(const SyncPolicy* p,
                                                                   const FfiPlaybackCapabilityMatrix* x,
                                                                   int32_t display, int32_t has_video,
                                                                   int32_t has_audio) {
    RemoteHdrMp4WarmupPolicy w{0, {}, 0.6, 0.8, 0.8};
    if (!p || !x) return w;
    const bool network = x->networkModel >= 2 && x->networkModel <= 5;
    // In numbers: a generic-file profile, MOV or MP4 (6), HEVC (2) and a display of 2 to 4,
    // meaning HDR10, Dolby Vision or HLG. Audio is required, and network sources also need video.
    w.enabled = p->profile == 1 && x->profile == 1 && !p->transport && !p->bluray && !p->sacd &&
                x->containerClass == 6 && x->videoModel == 2 && x->supportsRemoteHttp && display >= 2 && display <= 4 &&
                has_audio && (!network || has_video);
    return w;
}

// On missing input it calls the resolver with nulls, so the disabled result and its default values
// are defined in one place.
RemoteHdrMp4WarmupPolicy ovra_make_remote_hdr_mp4_warmup_policy(OvraPlayer* player, const SyncPolicy* policy) {
    PlayerPolicyInputs in;
    if (!inputs_of(player, &in) || !policy) return ovra_resolve_remote_hdr_mp4_warmup_policy(nullptr, nullptr, 0, 0, 0);
    const FfiPlaybackCapabilityMatrix x = build_capability_matrix(in);
    const DemuxerOpenState& s = in.demuxer->open;
    return ovra_resolve_remote_hdr_mp4_warmup_policy(policy, &x, display_kind(*policy, media_of(in), policy->profile),
                                                     s.video_stream >= 0, s.audio_stream.load() >= 0);
}

// Returns the smaller of lead and cap: with a cap of 0.8, a lead of 1.2 becomes 0.8 and 0.5 stays.
// A disabled policy, or a lead that isn't finite and positive, passes through unchanged.
double ovra_cap_remote_hdr_mp4_audio_lead_seconds(const RemoteHdrMp4WarmupPolicy* w, int32_t first, double lead) {
    if (!w || !w->enabled || !std::isfinite(lead) || lead <= 0) return lead;
    const double cap = first ? w->first_audio_lead_cap_seconds : w->audio_lead_cap_seconds;
    // An unusable cap is ignored; without this test a cap of 0 would wipe out the lead.
    if (!std::isfinite(cap) || cap <= 0) return lead;
    return std::min(lead, cap);
}

}  // extern "C"
