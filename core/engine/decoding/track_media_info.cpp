/*
 * Translates between container stream indexes and per-type track numbers, and refreshes the track
 * tables from the selected stream. Lookups and table updates share one walk over the streams, so
 * their numbering cannot drift apart. The lookups stop at their match, while the sync functions
 * visit every stream of the type because old selected flags must be cleared too.
 */
#include "core/engine/decoding/track_media_info.h"

#include "core/media/track_identity.h"

namespace ovra::decoding {
namespace {

// The visitor returns false to stop. Only streams of the wanted type advance the ordinal: with
// video, audio, subtitle, audio, the audio ordinals 0 and 1 are streams 1 and 3.
template <typename Visit>
void for_each_track(const AVFormatContext* container, AVMediaType type, Visit&& visit) {
    if (!container) return;
    int32_t ordinal = 0;
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        const AVStream* stream = container->streams[i];
        if (stream->codecpar->codec_type != type) continue;
        if (!visit(stream, static_cast<int32_t>(i), ordinal)) return;
        ++ordinal;
    }
}

}  // namespace

int32_t stream_of_track(const AVFormatContext* container, AVMediaType type, int32_t track) {
    int32_t found = -1;
    if (track < 0) return found;
    for_each_track(container, type, [&](const AVStream*, int32_t index, int32_t ordinal) {
        if (ordinal != track) return true;
        found = index;
        return false;
    });
    return found;
}

int32_t track_of_stream(const AVFormatContext* container, AVMediaType type, int32_t stream_index) {
    int32_t found = -1;
    for_each_track(container, type, [&](const AVStream*, int32_t index, int32_t ordinal) {
        if (index != stream_index) return true;
        found = ordinal;
        return false;
    });
    return found;
}

void sync_audio_selection(FfiMediaInfo& info, const AVFormatContext* container, int32_t selected_stream) {
    info.audioSelectedIndex = -1;
    for_each_track(container, AVMEDIA_TYPE_AUDIO, [&](const AVStream* stream, int32_t index, int32_t ordinal) {
        const bool selected = index == selected_stream;
        // Only the table write is bounded. A selected stream past the last entry still sets
        // audioSelectedIndex below, so that index can lie outside the table.
        if (ordinal < OVRA_MEDIA_MAX_AUDIO_TRACKS) {
            FfiAudioTrackInfo& entry = info.audioTracks[ordinal];
            entry.index = ordinal;
            entry.streamIndex = index;
            entry.selected = selected;
        }
        if (selected) {
            const AVCodecParameters* codec = stream->codecpar;
            info.audioSelectedIndex = ordinal;
            info.audioCodecId = codec->codec_id;
            info.audioSampleRate = codec->sample_rate > 0 ? codec->sample_rate : 0;
            info.audioChannels = codec->ch_layout.nb_channels > 0 ? codec->ch_layout.nb_channels : 0;
        }
        return true;
    });
}

void sync_subtitle_selection(FfiMediaInfo& info, const AVFormatContext* container, int32_t selected_stream) {
    info.subtitleSelectedIndex = -1;
    for_each_track(container, AVMEDIA_TYPE_SUBTITLE, [&](const AVStream* stream, int32_t index, int32_t ordinal) {
        const bool selected = index == selected_stream;
        // Set ahead of the limit check, so a selected track without a table entry is still
        // reported.
        if (selected) info.subtitleSelectedIndex = ordinal;
        if (ordinal >= OVRA_MEDIA_MAX_SUBTITLE_TRACKS) return true;
        FfiSubtitleTrackInfo& entry = info.subtitleTracks[ordinal];
        entry.index = ordinal;
        entry.streamIndex = index;
        if (entry.codecId == 0) entry.codecId = stream->codecpar->codec_id;
        entry.stableTrackId = media::stable_track_id(stream, index);
        // The hash reads the entry's codec, so the codec is filled in first. Language and title
        // are not set here and must already be in the entry.
        entry.stableTrackHash =
            media::stable_track_hash(entry.stableTrackId, entry.codecId, entry.language, entry.title);
        entry.selected = selected;
        return true;
    });
}

}  // namespace ovra::decoding
