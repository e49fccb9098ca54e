// Stream choice: one video, one audio and at most one subtitle stream, with every audio and
// subtitle candidate's tier, score and rank recorded for the host.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <libbluray/bluray.h>

#include "core/media/bluray/disc_metadata.h"
#include "core/media/bluray/title_stream.h"
#include "core/media/demuxer_steps.h"
#include "core/media/stream_tags.h"
#include "core/media/track_identity.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;
namespace {

// Zero stands for "no timed picture": a stream of another type, an attached cover, or a size not
// filled in. select_preferred_video_stream and bluray_area_override both rely on that zero to pass
// such streams over.
int64_t video_stream_area(const AVStream* st) {
    const AVCodecParameters* p = st->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return 0;
    if (p->width < 1 || p->height < 1) return 0;
    // The cast widens before the multiplication. Two int sides could overflow an int product,
    // while in 64 bits the product stays below 2^62, so the doubling in bluray_area_override still
    // fits.
    return static_cast<int64_t>(p->width) * p->height;
}

// Finds the token as a whole word, ignoring ASCII case, and moves one byte on after each rejected
// hit. In "Dublin Dub" the first "dub" is refused because "l" follows it, and the second is
// accepted. A null title gives false.
bool audio_title_contains_ascii_token(const char* title, const char* token) {
    const size_t n = std::strlen(token);
    for (const char* at = title; at && (at = strcasestr(at, token)); ++at) {
        // The start check must come first, since at[-1] would otherwise read before the string.
        // The unsigned char casts are needed because isalnum is undefined for negative values,
        // which UTF-8 bytes can be when char is signed.
        const bool left = at == title || !isalnum(static_cast<unsigned char>(at[-1]));
        const bool right = !isalnum(static_cast<unsigned char>(at[n]));
        if (left && right) return true;
    }
    return false;
}

// Plain byte search, used for Chinese words, which have no spaces around them to test as borders.
// Neither pointer may be null.
bool has(const char* text, const char* needle) { return std::strstr(text, needle) != nullptr; }

// Any of these flags puts a track behind every unflagged one in audio_beats. A dub is not among
// them; it is lowered through its authority instead.
constexpr int kAuxiliaryAudio = AV_DISPOSITION_COMMENT | AV_DISPOSITION_HEARING_IMPAIRED |
                                AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_CLEAN_EFFECTS |
                                AV_DISPOSITION_DESCRIPTIONS;

// One audio candidate. `stream` indexes the container's streams, while `ordinal` counts audio
// streams alone and is the number the host's preferred index refers to. collect_audio fills
// everything in one pass except `gated`, which depends on all the streams together.
struct AudioFacts {
    int stream;
    int ordinal;
    std::string language;
    std::string title;
    bool auxiliary;
    bool dubbed;
    bool disc_primary;
    int authority;
    int tier;
    int score;
    bool gated;
};

// Both "dub" and "dubbed" are listed because the token search wants whole words, so "dub" does not
// match inside "dubbed". The title must not be null.
bool audio_stream_is_dubbed_track(const AVStream* st, const char* title) {
    if (st->disposition & AV_DISPOSITION_DUB) return true;
    if (has(title, "配音") || has(title, "译制") || has(title, "国配") || has(title, "中配")) return true;
    return audio_title_contains_ascii_token(title, "dub") || audio_title_contains_ascii_token(title, "dubbed");
}

// 国配 and 中配 also appear in audio_stream_is_dubbed_track, so a track titled that way counts both as
// Chinese and as a dub.
bool chinese_by_title(const char* t) {
    return has(t, "中文") || has(t, "国语") || has(t, "普通话") || has(t, "国配") || has(t, "中配") ||
           audio_title_contains_ascii_token(t, "mandarin") || audio_title_contains_ascii_token(t, "putonghua") ||
           audio_title_contains_ascii_token(t, "chinese");
}

bool english_by_title(const char* t) {
    return has(t, "英文") || has(t, "英语") || audio_title_contains_ascii_token(t, "english") ||
           audio_title_contains_ascii_token(t, "eng");
}

// Tier 4 needs a preferred language. Titles help only when that language is Chinese or English,
// which covers tracks whose language code is missing or wrong. Without a match the container's
// flags decide: 3 for default, 2 for original, otherwise 0. A French preference and an unflagged
// track coded "und" and titled "English" give 0.
int audio_language_preference_tier(const AVStream* st, const char* language, const char* title, const char* preferred) {
    if (preferred && *preferred) {
        if (ovra_language_code_matches(language, preferred)) return 4;
        if (ovra_language_code_is_chinese(preferred) &&
            (ovra_language_code_is_chinese(language) || chinese_by_title(title))) {
            return 4;
        }
        if (!ovra_language_code_is_chinese(preferred) && ovra_language_code_is_english(preferred) &&
            (ovra_language_code_is_english(language) || english_by_title(title))) {
            return 4;
        }
    }
    if (st->disposition & AV_DISPOSITION_DEFAULT) return 3;
    if (st->disposition & AV_DISPOSITION_ORIGINAL) return 2;
    return 0;
}

// Each sum joins two codec weights into one term of the score. The net values matter: AAC gives
// 50320, E-AC-3 45500, AC-3 45420, an unlisted codec 25100, DTS -49350 and TrueHD -99300. Changing
// one shifts that codec against channel count, which is worth 1000 per channel.
int codec_terms(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MP3:
            return 240 + 35000;
        case AV_CODEC_ID_AAC:
            return 320 + 50000;
        case AV_CODEC_ID_AC3:
            return 420 + 45000;
        case AV_CODEC_ID_DTS:
            return 650 - 50000;
        case AV_CODEC_ID_FLAC:
            return 400 + 35000;
        case AV_CODEC_ID_EAC3:
            return 500 + 45000;
        case AV_CODEC_ID_TRUEHD:
            return 700 - 100000;
        case AV_CODEC_ID_AAC_LATM:
            return 100 + 50000;
        case AV_CODEC_ID_OPUS:
        case AV_CODEC_ID_VORBIS:
            return 100 + 40000;
        case AV_CODEC_ID_ALAC:
            return 100 + 45000;
        default:
            return 100 + 25000;
    }
}

// Adds channels, flags, codec and bit rate into one number that audio_beats consults after
// authority and tier. Before flags and bit rate, stereo AAC scores 2000 + 50320 = 52320 and
// six-channel AC-3 scores 6000 + 45420 = 51420, so the AAC track leads.
int score_audio_stream(const AVStream* st) {
    const AVCodecParameters* p = st->codecpar;
    if (!p) return INT_MIN;
    const int d = st->disposition;
    // A damaged header can claim millions of channels; no real layout comes near the bound.
    int score = std::clamp(p->ch_layout.nb_channels, 0, 65535) * 1000;
    if (d & AV_DISPOSITION_DEFAULT) score += 30000;
    if (d & AV_DISPOSITION_ORIGINAL) score += 15000;
    score += codec_terms(p->codec_id);
    // Bit rate adds one point per kbit/s up to 500, at most half of what one channel is worth. A
    // 640 kbit/s track gains 500, and an unknown rate of 0 adds nothing. The minimum is taken in
    // 64 bits, so the narrowing cast cannot lose digits.
    if (p->bit_rate >= 1) score += static_cast<int>(std::min<int64_t>(p->bit_rate / 1000, 500));
    // These deductions use the same five flags as kAuxiliaryAudio, so they order auxiliary tracks
    // among themselves. With all else equal, a hearing-impaired mix (-800) ranks ahead of a
    // commentary (-4000).
    if (d & AV_DISPOSITION_COMMENT) score -= 4000;
    if (d & AV_DISPOSITION_VISUAL_IMPAIRED) score -= 3000;
    if (d & AV_DISPOSITION_DESCRIPTIONS) score -= 3000;
    if (d & AV_DISPOSITION_HEARING_IMPAIRED) score -= 800;
    if (d & AV_DISPOSITION_CLEAN_EFFECTS) score -= 800;
    return score;
}

bool decodable_codec(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AC3:
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_EAC3:
        case AV_CODEC_ID_AAC_LATM:
        case AV_CODEC_ID_OPUS:
            return true;
        default:
            return false;
    }
}

// This is not the opposite of decodable_codec. A codec in neither list, such as PCM, does not
// switch the gate on and is not held back by it.
bool gated_codec(AVCodecID id) {
    return id == AV_CODEC_ID_DTS || id == AV_CODEC_ID_MLP || id == AV_CODEC_ID_WMAPRO || id == AV_CODEC_ID_TRUEHD;
}

// a beats b in the audio order.
bool audio_beats(const AudioFacts& a, const AudioFacts& b) {
    // The first differing key decides, so a later key cannot make up for an earlier one: an
    // auxiliary track loses to a normal one whatever its score.
    if (a.auxiliary != b.auxiliary) return !a.auxiliary;
    if (a.disc_primary != b.disc_primary) return a.disc_primary;
    // Authority is compared before the language tier, so a language match decides only between
    // tracks of equal authority.
    if (a.authority != b.authority) return a.authority > b.authority;
    if (a.tier != b.tier) return a.tier > b.tier;
    if (a.score != b.score) return a.score > b.score;
    // Ordinals are unique, so two different candidates never tie. That gives recorded candidates
    // distinct ranks and makes the choice independent of how the list is walked.
    return a.ordinal < b.ordinal;
}

// Shared by the audio and subtitle choices. INT_MIN and rank -1 mark empty slots, because 0 is a
// real tier and score, and rank 0 means that nothing beats the candidate. Subtitles record no
// authority, so theirs stays at INT_MIN.
void init_track_auto_select_state(TrackAutoSelectState& s) {
    s = TrackAutoSelectState{};
    for (int i = 0; i < kMaxAutoSelectCandidates; ++i) {
        s.score[i] = s.tier[i] = s.authority[i] = INT_MIN;
        s.rank[i] = -1;
    }
    s.selected = {-1, -1, INT_MIN, INT_MIN};
    s.skipped = {-1, 0, INT_MIN, INT_MIN};
}

// The facts a disc adds to its streams: the playlist (languages) and its authored primary audio PID.
struct DiscFacts {
    // Borrowed: find_streams owns the playlist and frees it after both choices, so no pointer to
    // it may be kept. It may be null.
    const BLURAY_TITLE_INFO* playlist = nullptr;
    int primary_pid = -1;
};

// `ordinal` is the position among streams of the same type, wiped ones included, not the container
// index.
std::string stream_language(const DiscFacts& disc, const AVStream* st, int ordinal) {
    char language[32];
    ovra::media::bluray::bluray_stream_language(disc.playlist, st, ordinal, language, sizeof language);
    return language;
}

// Every audio stream with its facts, in stream order. When any stream has a codec every host
// decodes, the codecs some cannot (TrueHD, DTS, ...) are gated (see best_audio).
std::vector<AudioFacts> collect_audio(const AVFormatContext* format, const char* preferred, const DiscFacts& disc) {
    std::vector<AudioFacts> all;
    bool gate = false;
    int ordinal = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // The ordinal is used up before the wiped check, so skipping a stream does not renumber
        // those after it. With the second of three audio streams wiped, the others keep ordinals 0
        // and 2.
        const int this_ordinal = ordinal++;
        if (ovra::media::bluray::bluray_wiped_stream(st)) continue;
        gate = gate || decodable_codec(st->codecpar->codec_id);
        AudioFacts f{};
        f.stream = static_cast<int>(i);
        f.ordinal = this_ordinal;
        f.language = stream_language(disc, st, this_ordinal);
        f.title = stream_tag(st, "title");
        f.auxiliary = st->disposition & kAuxiliaryAudio;
        f.dubbed = audio_stream_is_dubbed_track(st, f.title.c_str());
        // The sign check keeps a missing primary PID of -1 from matching a stream whose id is -1.
        f.disc_primary = disc.primary_pid >= 0 && st->id == disc.primary_pid;
        // A ladder where the first match wins, so a dub that is also flagged default gets 4, not
        // 1. A plain track (2) ranks above an unflagged dub (1), and choose_audio reads 3 or more
        // as "the container or disc marked this track".
        f.authority = f.disc_primary                                ? 5
                      : (st->disposition & AV_DISPOSITION_DEFAULT)  ? 4
                      : (st->disposition & AV_DISPOSITION_ORIGINAL) ? 3
                      : f.dubbed                                    ? 1
                                                                    : 2;
        f.tier = audio_language_preference_tier(st, f.language.c_str(), f.title.c_str(), preferred);
        f.score = score_audio_stream(st);
        all.push_back(std::move(f));
    }
    // Without a decodable stream no track is gated, so a file with nothing but DTS and TrueHD is
    // ranked in the normal way.
    if (!gate) return all;
    OVRA_LOG(kWarning, kTagDemuxer,
             "audio auto-select v24 hard gate: prefer iOS-decodable codecs (skip TrueHD/DTS in "
             "best_stream selection)");
    // Gating needs a second pass, because the decodable stream that switches it on may come after
    // the streams it affects.
    for (AudioFacts& f : all) f.gated = gated_codec(format->streams[f.stream]->codecpar->codec_id);
    return all;
}

// The first stream starts as the best; a gated stream never replaces it. A gated best then
// gives way to the best decodable stream, when there is one.
const AudioFacts* best_audio(const AVFormatContext* format, const std::vector<AudioFacts>& all) {
    if (all.empty()) return nullptr;
    // The result points into `all`, so the caller must keep that vector alive and unchanged while
    // using it.
    const AudioFacts* best = &all.front();
    if (best->gated) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "audio auto-select v24: tentatively set TrueHD/DTS/MLP/WMAPRO as best_stream (no "
                 "iOS-decodable seen yet)");
    }
    for (const AudioFacts& f : all) {
        if (!f.gated && audio_beats(f, *best)) best = &f;
    }
    // Take a default-flagged TrueHD track (authority 4) followed by a plain AC-3 track (authority
    // 2). The AC-3 track cannot beat it in the loop above, so TrueHD is still best here; the
    // second search then compares ungated tracks alone and returns AC-3.
    if (!best->gated) return best;
    const AudioFacts* decodable = nullptr;
    for (const AudioFacts& f : all) {
        if (!f.gated && (!decodable || audio_beats(f, *decodable))) decodable = &f;
    }
    if (!decodable) return best;
    OVRA_LOG(kWarning, kTagDemuxer,
             "audio auto-select decodable override: best_stream %d (codec=%s tier=%d lang=%s) → %d "
             "(iOS-decodable codec=%s tier=%d lang=%s score=%d aux=%d disc_primary=%d)",
             best->stream, avcodec_get_name(format->streams[best->stream]->codecpar->codec_id), best->tier,
             best->language.c_str(), decodable->stream,
             avcodec_get_name(format->streams[decodable->stream]->codecpar->codec_id), decodable->tier,
             decodable->language.c_str(), decodable->score, decodable->auxiliary, decodable->disc_primary);
    return decodable;
}

// The candidates' facts and ranks (how many others beat each) for the host.
void record_audio_candidates(TrackAutoSelectState& state, const std::vector<AudioFacts>& all) {
    for (const AudioFacts& f : all) {
        // Breaking is enough because the list is in ascending ordinal order. Tracks past the limit
        // are not recorded but can still be chosen, since best_audio sees the whole list.
        if (f.ordinal >= kMaxAutoSelectCandidates) break;
        state.score[f.ordinal] = f.score;
        state.tier[f.ordinal] = f.tier;
        state.authority[f.ordinal] = f.authority;
        state.disc_primary[f.ordinal] = f.disc_primary;
        state.present[f.ordinal] = 1;
        // One past the highest recorded ordinal, so wiped streams leave gaps below it. With
        // ordinals 0 and 2 the count is 3 and present[1] stays unset.
        state.count = f.ordinal + 1;
        int beaten_by = 0;
        for (const AudioFacts& g : all) {
            if (g.ordinal < kMaxAutoSelectCandidates && &g != &f && audio_beats(g, f)) ++beaten_by;
        }
        // The rank follows audio_beats alone and ignores gating, so the selected track need not
        // have rank 0 when a gated track was passed over.
        state.rank[f.ordinal] = beaten_by;
    }
}

void log_audio_auto_choice(const AVFormatContext* format, const AudioFacts& best, bool any_flagged, bool disc) {
    const AVStream* st = format->streams[best.stream];
    OVRA_LOG(kInfo, kTagDemuxer,
             "audio stream auto-selected: order=%d stream=%d lang=%s title=%s aux=%d tier=%d score=%d "
             "codec=%s ch=%d authority_tier=%d is_dub=%d disposition_default=%d disposition_original=%d "
             "bluray_policy=%s compatible_pref=%d route_pref=%d",
             best.ordinal, best.stream, best.language.c_str(), best.title.c_str(), best.auxiliary, best.tier,
             best.score, avcodec_get_name(st->codecpar->codec_id), st->codecpar->ch_layout.nb_channels, best.authority,
             best.dubbed, !!(st->disposition & AV_DISPOSITION_DEFAULT), !!(st->disposition & AV_DISPOSITION_ORIGINAL),
             disc ? "preserve_primary_stream_contract" : "n/a", 0, 0);
    // The caller passes true here also when the disc named a primary PID, so the warning below is
    // kept for choices made without such marks.
    if (any_flagged) return;
    OVRA_LOG(kWarning, kTagDemuxer,
             "audio auto-select fallback: no default/original disposition facts available; using "
             "stream-order/media-score fallback order=%d stream=%d lang=%s title=%s",
             best.ordinal, best.stream, best.language.empty() ? "und" : best.language.c_str(),
             best.title.empty() ? "nil" : best.title.c_str());
}

// A Blu-ray title keeps the track its disc authored as primary.
DiscFacts disc_facts(const OvraDemuxerContext* d, const BLURAY_TITLE_INFO* playlist) {
    DiscFacts disc{playlist, -1};
    // Other sources keep primary_pid at -1 but still carry the playlist, which stream_language
    // passes on.
    if (d->open.custom_io != kBlurayReader) return disc;
    OVRA_LOG(kInfo, kTagDemuxer,
             "bluray audio auto-select policy: preserve_primary_stream_contract (route_preference_is_runtime_only)");
    int stable = 0;
    disc.primary_pid = ovra::media::bluray::bluray_find_disc_authored_primary_audio_pid(playlist, &stable);
    if (disc.primary_pid >= 0) {
        OVRA_LOG(kInfo, kTagDemuxer, "bluray audio authored-primary fact: primary_pid=0x%x pid_stable=%d",
                 disc.primary_pid, stable);
    } else {
        OVRA_LOG(kWarning, kTagDemuxer, "bluray audio authored-primary fact unavailable: clip 0 has no audio streams");
    }
    return disc;
}

// Resets the state, records every candidate, then chooses, so the host sees the full ranking even
// when its own index settles the matter. `best` and `chosen` point into the local `all`, so what
// outlives the call is copied into `state`.
void choose_audio(OvraDemuxerContext* d, const FfiCoreConfig* config, const DiscFacts& disc) {
    DemuxerOpenState& s = d->open;
    TrackAutoSelectState& state = s.audio_select;
    init_track_auto_select_state(state);
    const char* preferred = config->preferred_audio_language;
    const bool has_preference = preferred && *preferred;
    if (has_preference) OVRA_LOG(kWarning, kTagDemuxer, "audio auto-select: preferred language=%s", preferred);

    const std::vector<AudioFacts> all = collect_audio(s.format, preferred, disc);
    record_audio_candidates(state, all);
    const AudioFacts* best = best_audio(s.format, all);
    const bool any_flagged = std::any_of(all.begin(), all.end(), [](const AudioFacts& f) { return f.authority >= 3; });
    const int32_t wanted = config->preferred_audio_stream;
    const AudioFacts* chosen = nullptr;
    const auto wanted_facts =
        std::find_if(all.begin(), all.end(), [wanted](const AudioFacts& f) { return f.ordinal == wanted; });
    // The host's index is an audio ordinal and bypasses both ranking and gating. A negative value
    // means no wish; an ordinal that is out of range or belongs to a wiped stream falls through to
    // the ranked choice.
    if (wanted >= 0 && wanted_facts != all.end()) {
        chosen = &*wanted_facts;
        state.reason = OVRA_SELECT_PREFERRED_INDEX;
        OVRA_LOG(kWarning, kTagDemuxer, "audio stream selected by preference: order=%d stream=%d", chosen->ordinal,
                 chosen->stream);
    } else if (best) {
        chosen = best;
        if (has_preference) {
            state.reason = best->tier >= 4 ? OVRA_SELECT_PREFERRED_LANGUAGE : OVRA_SELECT_RANKED;
        } else {
            // An index that was asked for but not found is reported as ranked, even when the
            // disc's primary track wins. Stream order is the reason only when no track was
            // flagged, no primary PID was found and no index was asked for.
            state.reason = best->disc_primary && wanted < 0                      ? OVRA_SELECT_DISC_PRIMARY
                           : disc.primary_pid >= 0 || any_flagged || wanted >= 0 ? OVRA_SELECT_RANKED
                                                                                 : OVRA_SELECT_STREAM_ORDER;
        }
        log_audio_auto_choice(s.format, *best, any_flagged || disc.primary_pid >= 0, s.custom_io == kBlurayReader);
    } else {
        state.reason = OVRA_SELECT_NONE;
    }
    if (chosen) state.selected = {chosen->stream, chosen->ordinal, chosen->score, chosen->tier};
    s.audio_stream.store(chosen ? chosen->stream : -1);
}

// One subtitle candidate. `rank` is derived from language and title, and `tier` from that rank, a
// language match or the default flag; subtitle_beats compares the tier, while `rank` itself is
// just logged.
struct SubtitleFacts {
    int stream;
    int ordinal;
    std::string language;
    std::string title;
    bool auxiliary;
    int tier;
    int rank;
    int score;
};

bool text_subtitle_codec(AVCodecID id) {
    return id == AV_CODEC_ID_MOV_TEXT || id == AV_CODEC_ID_SUBRIP || id == AV_CODEC_ID_WEBVTT || id == AV_CODEC_ID_ASS;
}

// Ranks candidates of equal tier. A text track flagged default and forced gets 250 - 1200 + 120 =
// -830, below a plain text track at 120, so forced-only captions do not displace full ones. The
// title must not be null.
int score_subtitle(const AVStream* st, const char* title) {
    if (!st->codecpar) return INT_MIN;
    const int d = st->disposition;
    int score = 0;
    if (d & AV_DISPOSITION_DEFAULT) score += 250;
    if (d & AV_DISPOSITION_FORCED) score -= 1200;
    if (d & AV_DISPOSITION_HEARING_IMPAIRED) score -= 1000;
    if (d & AV_DISPOSITION_COMMENT) score -= 4000;
    if (d & AV_DISPOSITION_VISUAL_IMPAIRED) score -= 3000;
    if (d & AV_DISPOSITION_DESCRIPTIONS) score -= 3000;
    if (text_subtitle_codec(st->codecpar->codec_id)) score += 120;
    if (ovra_subtitle_title_is_chinese_english_bilingual(title)) score += 600;
    // These are substring tests that add up: a title holding both "full" and 完整 gains 160. A
    // forced title costs 900 on top of the 1200 for the forced flag.
    if (*title) {
        if (strcasestr(title, "full")) score += 80;
        if (has(title, "完整")) score += 80;
        if (has(title, "强制") || strcasestr(title, "forced")) score -= 900;
    }
    return score;
}

bool subtitle_beats(const SubtitleFacts& a, const SubtitleFacts& b) {
    if (a.auxiliary != b.auxiliary) return !a.auxiliary;
    if (a.tier != b.tier) return a.tier > b.tier;
    if (a.score != b.score) return a.score > b.score;
    return a.ordinal < b.ordinal;
}

// Every subtitle stream with its facts, in stream order.
std::vector<SubtitleFacts> collect_subtitles(const AVFormatContext* format, const char* preferred,
                                             const DiscFacts& disc) {
    // When this holds, direct language matching is switched off below and the business tier alone
    // expresses the preference.
    const bool prefers_chinese = ovra_preferred_subtitle_language_prefers_chinese(preferred);
    std::vector<SubtitleFacts> all;
    int ordinal = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        const int this_ordinal = ordinal++;
        if (ovra::media::bluray::bluray_wiped_stream(st)) continue;
        SubtitleFacts f{};
        f.stream = static_cast<int>(i);
        f.ordinal = this_ordinal;
        f.language = stream_language(disc, st, this_ordinal);
        // An untitled stream takes its language as title, so the auxiliary test, the ranking, the
        // score and the log work on that text instead.
        f.title = *stream_tag(st, "title") ? stream_tag(st, "title") : f.language;
        f.auxiliary = subtitle_stream_is_auxiliary_default(st, f.title.c_str());
        const bool m = !prefers_chinese && ovra_language_code_matches(f.language.c_str(), preferred);
        f.rank = ovra_subtitle_business_priority_rank(f.language.c_str(), f.title.c_str());
        const int b = ovra_subtitle_business_priority_tier(f.rank);
        // A match with business tier 2 becomes 18, and a match without one gets 10, so the offset
        // of 16 keeps the first kind ahead. Unmatched streams keep their business tier, or get 0
        // if flagged default. What remains is -1, the one negative tier, which choose_subtitle
        // tests for on discs.
        f.tier = (m && b >= 0) ? b + 16 : m ? 10 : b >= 0 ? b : (st->disposition & AV_DISPOSITION_DEFAULT) ? 0 : -1;
        f.score = score_subtitle(st, f.title.c_str());
        all.push_back(std::move(f));
    }
    return all;
}

// The candidates' facts and ranks (how many others beat each) for the host.
void record_subtitle_candidates(TrackAutoSelectState& state, const std::vector<SubtitleFacts>& all) {
    for (const SubtitleFacts& f : all) {
        if (f.ordinal >= kMaxAutoSelectCandidates) break;
        state.score[f.ordinal] = f.score;
        state.tier[f.ordinal] = f.tier;
        state.present[f.ordinal] = 1;
        state.count = f.ordinal + 1;
        int beaten_by = 0;
        for (const SubtitleFacts& g : all) {
            if (g.ordinal < kMaxAutoSelectCandidates && &g != &f && subtitle_beats(g, f)) ++beaten_by;
        }
        // Subtitles have no gating, so the best candidate has rank 0 whenever its ordinal is
        // within the recorded limit.
        state.rank[f.ordinal] = beaten_by;
    }
}

const SubtitleFacts* best_subtitle(const std::vector<SubtitleFacts>& all) {
    // The first candidate is accepted whatever its facts, so an auxiliary track can win when
    // nothing better exists. Null means the list was empty.
    const SubtitleFacts* best = nullptr;
    for (const SubtitleFacts& f : all) {
        if (!best || subtitle_beats(f, *best)) best = &f;
    }
    return best;
}

void choose_subtitle(OvraDemuxerContext* d, const FfiCoreConfig* config, const DiscFacts& disc) {
    DemuxerOpenState& s = d->open;
    TrackAutoSelectState& state = s.subtitle_select;
    init_track_auto_select_state(state);
    // Stored before the early returns below, so each of them leaves no subtitle selected unless it
    // stores a stream itself.
    s.subtitle_stream.store(-1);
    if (!config->subtitles_enabled || !config->subtitle_auto_select) {
        state.reason = OVRA_SELECT_NONE;
        OVRA_LOG(kInfo, kTagDemuxer, "subtitle auto-select skipped: subtitles_enabled=%d auto_select=%d",
                 config->subtitles_enabled, config->subtitle_auto_select);
        return;
    }
    const char* preferred = config->preferred_subtitle_language;
    if (preferred && *preferred) OVRA_LOG(kInfo, kTagDemuxer, "subtitle auto-select: preferred language=%s", preferred);

    const std::vector<SubtitleFacts> all = collect_subtitles(s.format, preferred, disc);
    record_subtitle_candidates(state, all);
    const SubtitleFacts* best = best_subtitle(all);
    const bool disc_backed = s.custom_io == kIsoSlice || s.custom_io == kBlurayReader;
    if (!best) {
        if (disc_backed) {
            state.reason = OVRA_SELECT_NONE;
            return;
        }
        int ff = av_find_best_stream(s.format, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
        if (ff >= 0 && ovra::media::bluray::bluray_wiped_stream(s.format->streams[ff])) ff = -1;
        state.reason = ff >= 0 ? OVRA_SELECT_FFMPEG_BEST : OVRA_SELECT_NONE;
        if (ff >= 0) s.subtitle_stream.store(ff);
        return;
    }
    // On a disc, a best candidate of tier -1 has neither a language match, a business tier nor the
    // default flag, so it is recorded in `skipped` and no subtitle is turned on. For an ordinary
    // file the same candidate is selected.
    if (disc_backed && best->tier < 0) {
        state.reason = OVRA_SELECT_DISC_SKIPPED;
        state.disc_skip = 1;
        state.skipped = {best->stream, best->ordinal, best->score, best->tier};
        OVRA_LOG(kInfo, kTagDemuxer,
                 "subtitle auto-select skipped for disc-backed playback: order=%d stream=%d lang=%s tier=%d "
                 "title=%s",
                 best->ordinal, best->stream, best->language.c_str(), best->tier, best->title.c_str());
        return;
    }
    // A direct language match has tier 10 or more and passes this test. With a Chinese preference
    // the tier comes from the business ranking, so a winner of tier 2 or less is reported as
    // merely ranked.
    state.reason = (preferred && *preferred && best->tier > 2) ? OVRA_SELECT_PREFERRED_LANGUAGE : OVRA_SELECT_RANKED;
    state.selected = {best->stream, best->ordinal, best->score, best->tier};
    s.subtitle_stream.store(best->stream);
    // The identity as the track table lists it (its title field holds 127 bytes).
    const AVStream* st = s.format->streams[best->stream];
    const int32_t stable_id = stable_track_id(st, st->index);
    // The hash has to cover the shortened title: hashing all of a 200-byte title would log an
    // identity that differs from the listed one. The cut counts bytes, not characters.
    const std::string listed_title = best->title.substr(0, 127);
    const uint64_t hash =
        stable_track_hash(stable_id, st->codecpar->codec_id, best->language.c_str(), listed_title.c_str());
    OVRA_LOG(kInfo, kTagDemuxer,
             "subtitle stream auto-selected: order=%d stream=%d stable_track_id=%d stable_track_hash=%llx lang=%s "
             "tier=%d business_rank=%d score=%d bitmap=%d title=%s",
             best->ordinal, best->stream, stable_id, static_cast<unsigned long long>(hash), best->language.c_str(),
             best->tier, best->rank, best->score, bitmap_subtitle(st->codecpar->codec_id) ? 1 : 0, best->title.c_str());
}

}  // namespace

namespace {

// On a Blu-ray title the largest picture wins when it is at least twice the chosen one.
int bluray_area_override(DemuxerOpenState& s, int chosen) {
    int largest = -1;
    int64_t largest_area = 0;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const int64_t area = ovra::media::bluray::bluray_wiped_stream(s.format->streams[i])
                                 ? 0
                                 : video_stream_area(s.format->streams[i]);
        // The strict comparison keeps the earliest stream among equal areas and passes over those
        // of area 0.
        if (area > largest_area) {
            largest = static_cast<int>(i);
            largest_area = area;
        }
    }
    // The caller must have stored the chosen stream's area first. Against 1280x720 (921600,
    // doubled 1843200) a 1920x1080 picture of 2073600 takes over; against 1920x1080 (doubled
    // 4147200) a 2560x1440 picture of 3686400 does not.
    if (largest < 0 || largest == chosen || largest_area < 2 * s.video_select_area) return chosen;
    const AVCodecParameters* from = s.format->streams[chosen]->codecpar;
    const AVCodecParameters* to = s.format->streams[largest]->codecpar;
    OVRA_LOG(kInfo, kTagDemuxer,
             "bluray video auto-select override: fallback=%d(%dx%d codec=%d) -> override=%d(%dx%d codec=%d)", chosen,
             from->width, from->height, from->codec_id, largest, to->width, to->height, to->codec_id);
    // Index, mode and area change together, so the recorded facts describe the stream being
    // returned. Mode 2 marks the override and mode 1 the ordinary choice.
    s.video_select_index = largest;
    s.video_select_mode = 2;
    s.video_select_area = largest_area;
    return largest;
}

}  // namespace

// The hearing-impaired flag alone does not make a track auxiliary here; it costs 1000 points in
// score_subtitle instead. A title containing "sdh" or 听障 does. A null stream counts as auxiliary,
// but with a stream given the title must not be null.
bool subtitle_stream_is_auxiliary_default(const AVStream* st, const char* title) {
    if (!st) return true;
    if (st->disposition & (AV_DISPOSITION_COMMENT | AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_DESCRIPTIONS)) {
        return true;
    }
    return has(title, "解说") || has(title, "听障") || strcasestr(title, "commentary") ||
           strcasestr(title, "director") || strcasestr(title, "hearing impaired") || strcasestr(title, "sdh");
}

int select_preferred_video_stream(OvraDemuxerContext* d) {
    DemuxerOpenState& s = d->open;
    if (!s.format) return -1;
    int best = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // FFmpeg's negative error code is passed on as it is; find_streams turns any negative result
    // into -1.
    if (best < 0) return best;
    // FFmpeg's pick may be cover art, a stream without dimensions or a wiped one. The first usable
    // stream in container order then replaces it, without comparing sizes.
    if (video_stream_area(s.format->streams[best]) == 0 ||
        ovra::media::bluray::bluray_wiped_stream(s.format->streams[best])) {
        best = -1;
        for (unsigned i = 0; i < s.format->nb_streams; ++i) {
            if (video_stream_area(s.format->streams[i]) > 0 &&
                !ovra::media::bluray::bluray_wiped_stream(s.format->streams[i])) {
                best = static_cast<int>(i);
                break;
            }
        }
        if (best < 0) {
            OVRA_LOG(kInfo, kTagDemuxer, "video auto-select: attached artwork excluded from timed playback");
            return -1;
        }
    }
    // Recorded before the Blu-ray step because bluray_area_override measures its candidates
    // against video_select_area. The early returns above leave these three fields untouched.
    s.video_select_index = best;
    s.video_select_mode = 1;
    s.video_select_area = video_stream_area(s.format->streams[best]);
    if (s.custom_io == kBlurayReader) best = bluray_area_override(s, best);
    return best;
}

void find_streams(OvraDemuxerContext* d, const FfiCoreConfig* config) {
    DemuxerOpenState& s = d->open;
    const int video = select_preferred_video_stream(d);
    s.video_stream = video >= 0 ? video : -1;
    BLURAY_TITLE_INFO* playlist = ovra::media::bluray::bluray_get_selected_playlist_info(d);
    const DiscFacts disc = disc_facts(d, playlist);
    choose_audio(d, config, disc);
    choose_subtitle(d, config, disc);
    // Freed only now because `disc` lends the playlist to both choices, which read stream
    // languages from it.
    if (playlist) bd_free_title_info(playlist);
    OVRA_LOG(kWarning, kTagDemuxer, "streams: video=%d audio=%d subtitle=%d", s.video_stream, s.audio_stream.load(),
             s.subtitle_stream.load());
}

}  // namespace ovra::media

extern "C" int32_t ovra_test_select_preferred_video_stream(AVFormatContext* format) {
    auto* scratch = new OvraDemuxerContext();
    scratch->open.format = format;
    const int result = ovra::media::select_preferred_video_stream(scratch);
    // The format still belongs to the caller, so it is detached before the scratch context is
    // destroyed.
    scratch->open.format = nullptr;
    delete scratch;
    return result;
}
