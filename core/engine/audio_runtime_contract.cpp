/*
 * Works out on each call which audio stream plays, which stream it stands for and which other one
 * could replace it. The resolver fills a default contract in steps and returns early when the
 * player, the medium or the selected audio stream is missing, so later fields can still hold their
 * defaults. For a disc it scores the other audio streams and keeps the highest.
 */
#include "core/engine/audio_runtime_contract.h"

#include <strings.h>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "core/engine/player.h"

namespace ovra::engine {
namespace {

constexpr int kExcludedDispositions = AV_DISPOSITION_COMMENT | AV_DISPOSITION_HEARING_IMPAIRED |
                                      AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_CLEAN_EFFECTS |
                                      AV_DISPOSITION_DESCRIPTIONS;

// The helpers below follow a stream and its parameters unchecked, so they are given only a stream
// or index that passed this test.
const AVStream* audio_stream_at(const AVFormatContext* format, int32_t index) {
    if (!format || index < 0 || index >= static_cast<int32_t>(format->nb_streams)) return nullptr;
    const AVStream* stream = format->streams[index];
    return stream && stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? stream : nullptr;
}

const char* language_of(const AVStream* stream) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "language", nullptr, 0);
    return entry && entry->value && entry->value[0] ? entry->value : nullptr;
}

// Index 4 in the order video, audio, audio, subtitle, audio gives 2: two audio streams come before
// it.
int32_t audio_order(const AVFormatContext* format, int32_t index) {
    int32_t order = 0;
    for (int32_t i = 0; i < index; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++order;
    return order;
}

// -1: not a candidate.
int64_t compatible_score(const AVStream* stream, const char* primary_language) {
    const AVCodecParameters* par = stream->codecpar;
    const int channels = par->ch_layout.nb_channels;
    if ((stream->disposition & kExcludedDispositions) != 0 || channels < 2) return -1;
    // Six-channel AC-3 at 640 kbit/s gets 6000 + 4000 + 1000 + 500 = 11500. A stereo stream
    // reaches 8500 at the very most, with each bonus, so it cannot beat a six-channel one, which
    // starts at 10600.
    int64_t score = static_cast<int64_t>(channels) * 1000 + (channels >= 6 ? 4000 : 0);
    switch (par->codec_id) {
        case AV_CODEC_ID_AAC:
            score += 600;
            break;
        case AV_CODEC_ID_AC3:
            score += 1000;
            break;
        case AV_CODEC_ID_EAC3:
            score += 1200;
            break;
        default:
            return -1;
    }
    if (par->bit_rate > 0) score += std::min<int64_t>(par->bit_rate / 1000, 500);
    const char* language = language_of(stream);
    if (language && primary_language && strcasecmp(language, primary_language) == 0) score += 4000;
    if (stream->disposition & AV_DISPOSITION_DEFAULT) score += 500;
    if (stream->disposition & AV_DISPOSITION_ORIGINAL) score += 300;
    return score;
}

int32_t best_compatible_stream(const AVFormatContext* format, int32_t primary) {
    const AVStream* primary_stream = audio_stream_at(format, primary);
    const char* primary_language = primary_stream ? language_of(primary_stream) : nullptr;
    int32_t best = -1;
    int64_t best_score = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(format->nb_streams); ++i) {
        const AVStream* stream = audio_stream_at(format, i);
        if (!stream || i == primary) continue;
        const int64_t score = compatible_score(stream, primary_language);
        // Rejected streams score -1, the same as the starting value, so this strict test passes
        // them over and the result stays -1 when none qualifies.
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

}  // namespace

AudioRuntimeContract ovra_resolve_audio_runtime_contract(OvraPlayer* p) {
    AudioRuntimeContract c;
    if (!p) return c;
    const AVFormatContext* format = p->demuxer.open.format;
    if (!format) return c;
    // Stored before the stream is checked: the caller sees the raw index even if it names no audio
    // stream, while the order stays -1.
    c.selected_stream = p->demuxer.open.audio_stream.load();
    c.audio_ready = p->audio_open.load() != 0;
    const AVStream* selected = audio_stream_at(format, c.selected_stream);
    if (!selected) return c;
    c.selected_order = audio_order(format, c.selected_stream);
    const int channels = selected->codecpar->ch_layout.nb_channels;
    c.source_channels = static_cast<uint32_t>(std::max(channels, 0));
    c.output_channels = ovra_resolve_bluray_audio_output_channels(p, channels);
    const int rate = selected->codecpar->sample_rate;
    c.sample_rate = rate > 192000 ? 48000u : static_cast<uint32_t>(std::max(rate, 0));

    const decoding::AudioLane::Selection& selection = p->lanes.audio.selection;
    if (p->demuxer.open.custom_io == media::kBlurayReader) {
        const int32_t runtime = selection.runtime_stream.load();
        // While a fallback plays, the runtime stream is the primary it replaced. With stream 2
        // playing for stream 1, the search skips 1 and may well return 2.
        c.primary_stream = audio_stream_at(format, runtime) ? runtime : c.selected_stream;
        c.compatible_stream = best_compatible_stream(format, c.primary_stream);
    }
    const int32_t mode = selection.runtime_mode.load();
    c.mode = mode >= 0 && mode <= 2 ? static_cast<uint32_t>(mode) : 0u;
    // Runs from 1 to 3 once filled, so 0 tells of an early return.
    c.mode_plus_one = c.mode + 1;
    const AVStream* primary = audio_stream_at(format, c.primary_stream);
    c.primary_is_dts = primary && primary->codecpar->codec_id == AV_CODEC_ID_DTS;
    return c;
}

}  // namespace ovra::engine
