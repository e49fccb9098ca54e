// The FfiMediaInfo record, chapters, and the Matroska subtitle-order check.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/ffmpeg_compat.h"
#include <libbluray/bluray.h>

#include "core/media/bluray/disc_metadata.h"
#include "core/media/demuxer_steps.h"
#include "core/media/sacd/sacd_reader.h"
#include "core/media/stream_tags.h"
#include "core/media/track_identity.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;
namespace {

// The title a host shows: the title tag, else the language.
const char* shown_title(const AVStream* st, const char* language) {
    // The first character is read at once, so a missing tag must come back as an empty string, not
    // null. The result may point into the caller's language buffer, which must outlive it.
    const char* title = stream_tag(st, "title");
    return *title ? title : language;
}

// What a Blu-ray title adds to the track tables: its playlist (languages by PID) and the
// authored primary audio PID.
struct DiscTracks {
    // Borrowed: extract_media_info obtains the playlist and frees it once the track tables are
    // filled. Null means there is no playlist.
    const BLURAY_TITLE_INFO* playlist = nullptr;
    // -1 means no primary track is known; 0 and above are PIDs to compare with stream ids.
    int primary_pid = -1;
    int primary_stable = 0;
};

// Null becomes an empty string, and longer text is cut to size - 1 characters with the terminator
// kept.
void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// `ordinal` counts audio streams only and differs from st->index: with video at stream 0, the
// first audio track has ordinal 0 and stream index 1. The automatic choice's arrays are indexed by
// ordinal.
void fill_audio_entry(FfiAudioTrackInfo& e, const AVStream* st, int ordinal, const TrackAutoSelectState& state,
                      const DiscTracks& disc) {
    char language[32];
    ovra::media::bluray::bluray_stream_language(disc.playlist, st, ordinal, language, sizeof language);
    copy_text(e.title, sizeof e.title, shown_title(st, language));
    copy_text(e.language, sizeof e.language, language);
    copy_text(e.codecName, sizeof e.codecName, avcodec_get_name(st->codecpar->codec_id));
    e.codecId = st->codecpar->codec_id;
    e.channels = st->codecpar->ch_layout.nb_channels;
    e.sampleRate = st->codecpar->sample_rate;
    e.index = ordinal;
    e.streamIndex = st->index;
    const int d = st->disposition;
    e.isDefault = !!(d & AV_DISPOSITION_DEFAULT);
    e.isOriginal = !!(d & AV_DISPOSITION_ORIGINAL);
    e.isDub = !!(d & AV_DISPOSITION_DUB);
    // Without the range test, a stream whose id is -1 would match the value that stands for
    // "none".
    e.isDiscAuthoredPrimary = disc.primary_pid >= 0 && st->id == disc.primary_pid;
    e.isAuxiliary = !!(d & (AV_DISPOSITION_COMMENT | AV_DISPOSITION_HEARING_IMPAIRED | AV_DISPOSITION_VISUAL_IMPAIRED |
                            AV_DISPOSITION_CLEAN_EFFECTS | AV_DISPOSITION_DESCRIPTIONS));
    const AVCodecID id = st->codecpar->codec_id;
    // Needs one of the three codecs and more than one channel, so stereo AAC qualifies and mono
    // AAC doesn't.
    e.isCompatibleFallback =
        (id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) && e.channels > 1;
    // The bound is tested before the lookup because a source can have more tracks than the
    // selection arrays hold.
    const bool recorded = ordinal < kMaxAutoSelectCandidates && state.present[ordinal];
    e.autoSelectRank = recorded ? state.rank[ordinal] : -1;
    // INT_MIN marks a track that was not scored, which keeps it apart from a real score of 0 or
    // below.
    e.autoSelectLanguageTier = recorded ? state.tier[ordinal] : INT_MIN;
    e.autoSelectScore = recorded ? state.score[ordinal] : INT_MIN;
    e.isAutoSelectCandidate = recorded;
}

// Works like fill_audio_entry, with `ordinal` counting subtitle streams, and adds a stable id and
// a hash.
void fill_subtitle_entry(FfiSubtitleTrackInfo& e, const AVStream* st, int ordinal, const TrackAutoSelectState& state,
                         const DiscTracks& disc) {
    char language[32];
    ovra::media::bluray::bluray_stream_language(disc.playlist, st, ordinal, language, sizeof language);
    const char* title = shown_title(st, language);
    copy_text(e.title, sizeof e.title, title);
    copy_text(e.language, sizeof e.language, language);
    e.codecId = st->codecpar->codec_id;
    e.bitmap = bitmap_subtitle(st->codecpar->codec_id);
    e.index = ordinal;
    e.streamIndex = st->index;
    e.stableTrackId = stable_track_id(st, st->index);
    // Reads the codec, language and title back from the record, so those must be filled first; the
    // hash therefore covers the text as stored, after any cut by copy_text.
    e.stableTrackHash = stable_track_hash(e.stableTrackId, e.codecId, e.language, e.title);
    e.isDefault = !!(st->disposition & AV_DISPOSITION_DEFAULT);
    e.isForced = !!(st->disposition & AV_DISPOSITION_FORCED);
    e.isAuxiliaryDefault = subtitle_stream_is_auxiliary_default(st, title);
    const bool recorded = ordinal < kMaxAutoSelectCandidates && state.present[ordinal];
    e.autoSelectRank = recorded ? state.rank[ordinal] : -1;
    e.autoSelectLanguageTier = recorded ? state.tier[ordinal] : INT_MIN;
    e.autoSelectScore = recorded ? state.score[ordinal] : INT_MIN;
    e.isAutoSelectCandidate = recorded;
}

// Without a usable configuration record the fields keep the zeros from the reset in
// extract_media_info, so doviPresent = 0 means there is nothing to read in the others.
void fill_dovi(FfiMediaInfo& m, const AVStream* st) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DOVI_CONF, &size);
    const std::optional<ovra::compat::DoviRecord> conf = ovra::compat::dovi_record(data, size);
    if (!conf) return;
    m.doviPresent = 1;
    m.doviProfile = conf->profile;
    m.doviLevel = conf->level;
    m.doviRpuPresent = conf->rpu_present;
    m.doviElPresent = conf->el_present;
    m.doviBlPresent = conf->bl_present;
    m.doviBlSignalCompatibilityId = conf->bl_signal_compatibility_id;
}

// Returns 0 for a missing stream or an unknown length; AV_NOPTS_VALUE is negative and so fails the
// same test. A duration of 180000 with a time base of 1/90000 gives 2 seconds.
double stream_duration(const AVFormatContext* f, int index) {
    if (index < 0) return 0.0;
    const AVStream* st = f->streams[index];
    return st->duration > 0 ? static_cast<double>(st->duration) * av_q2d(st->time_base) : 0.0;
}

// Fills in a missing duration, or raises a doubtful one for remote MPEG-TS. With a container value
// of 20 s, 200,000,000 bytes and 8,000,000 bits per second, stream lengths of 25 s change nothing,
// but the estimate of 200 s replaces the 20. m.duration and m.fileSize must be set before the
// call.
void repair_duration(OvraDemuxerContext* d, FfiMediaInfo& m) {
    const DemuxerOpenState& s = d->open;
    const AVFormatContext* f = s.format;
    const double container = m.duration;
    // Singles out HTTP transport streams that claim less than a minute although their size or bit
    // rate suggests more. The other sources keep a positive duration as it is.
    const bool remote_ts = s.source_is_http && s.custom_io == kNoCustomIo && demuxer_format_contains(d, "mpegts") &&
                           container > 0 && container < 60 && (m.fileSize > 67108864 || f->bit_rate > 1000000);
    if (m.duration > 0 && !remote_ts) return;
    const double streams = std::max(stream_duration(f, s.video_stream), stream_duration(f, s.audio_stream.load()));
    // With no duration yet, whatever positive stream length exists is taken; a known one gives way
    // only to a length more than 30 seconds longer.
    if (streams > 0 && (m.duration <= 0 || streams - m.duration > 30)) m.duration = streams;
    // The size estimate is skipped when the stream lengths have already raised the value by more
    // than 30 seconds. The bit rate floor also rules out a division by zero.
    if (remote_ts && (m.duration <= 0 || std::abs(m.duration - container) <= 30) && f->bit_rate > 100000) {
        const double estimate = static_cast<double>(m.fileSize) * 8.0 / static_cast<double>(f->bit_rate);
        if (estimate - m.duration > 30) m.duration = estimate;
    }
    if (remote_ts && m.duration - container > 30) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "remote MPEG-TS duration override: container=%.3fs resolved=%.3fs file_size=%lld bit_rate=%lld",
                 container, m.duration, static_cast<long long>(m.fileSize), static_cast<long long>(f->bit_rate));
    }
    // An SACD area knows its length from its sector count even when the container does not.
    if (m.duration <= 0 && s.custom_io == kSacdReader) m.duration = sacd::sacd_get_duration(s.custom_io_context);
}

// A Blu-ray title lasts as long as its playlist, whatever the transport stream's timestamps say.
void apply_playlist_duration(const DemuxerOpenState& s, FfiMediaInfo& m) {
    // The reader kind must be checked before the cast, since custom_io_context is interpreted
    // according to it.
    if (s.custom_io != kBlurayReader) return;
    const double playlist = ovra::media::bluray::bluray_get_duration(
        static_cast<const ovra::media::bluray::BlurayStreamContext*>(s.custom_io_context));
    if (playlist <= 0) return;
    // The threshold decides only whether the change is logged; a positive playlist length is
    // stored either way.
    if (m.duration <= 0 || std::abs(m.duration - playlist) > 60) {
        OVRA_LOG(kInfo, kTagDemuxer, "bluray duration override: container=%.2fs playlist=%.2fs", m.duration, playlist);
    }
    m.duration = playlist;
}

bool demuxer_is_matroska_chapter_container(const OvraDemuxerContext* d) {
    return demuxer_format_contains(d, "matroska") || demuxer_format_contains(d, "webm");
}

// The audio and subtitle track tables and what the automatic choice picked.
void fill_tracks(const DemuxerOpenState& s, FfiMediaInfo& m, const DiscTracks& disc) {
    const AVFormatContext* f = s.format;
    // Loaded once, so the selected index, the track flags and the status below agree even if the
    // stored choice changes meanwhile.
    const int audio = s.audio_stream.load();
    const int subtitle = s.subtitle_stream.load();
    // 0 is a valid ordinal, so "nothing selected" has to be set explicitly after the record was
    // zeroed.
    m.audioSelectedIndex = -1;
    m.subtitleSelectedIndex = -1;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* st = f->streams[i];
        const int index = static_cast<int>(i);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            // Counts every audio stream, even past the table's capacity, so audioTrackCount can
            // exceed the number of filled entries and readers must clamp it. The selected ordinal
            // can lie beyond the table for the same reason.
            const int ordinal = m.audioTrackCount++;
            if (index == audio) m.audioSelectedIndex = ordinal;
            if (ordinal < OVRA_MEDIA_MAX_AUDIO_TRACKS) {
                fill_audio_entry(m.audioTracks[ordinal], st, ordinal, s.audio_select, disc);
                m.audioTracks[ordinal].selected = index == audio;
            }
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            const int ordinal = m.subtitleTrackCount++;
            if (index == subtitle) m.subtitleSelectedIndex = ordinal;
            if (ordinal < OVRA_MEDIA_MAX_SUBTITLE_TRACKS) {
                fill_subtitle_entry(m.subtitleTracks[ordinal], st, ordinal, s.subtitle_select, disc);
                m.subtitleTracks[ordinal].selected = index == subtitle;
            }
        }
    }
    m.audioAutoSelectChoice = s.audio_select.selected;
    m.audioAutoSelectReason = s.audio_select.reason;
    m.audioSelectionStatus = audio >= 0 ? OVRA_SELECTION_AUTOMATIC : OVRA_SELECTION_DISABLED;
    m.subtitleAutoSelectChoice = s.subtitle_select.selected;
    m.subtitleAutoSelectReason = s.subtitle_select.reason;
    m.subtitleDiscSkip = s.subtitle_select.disc_skip;
    m.subtitleSkippedChoice = s.subtitle_select.skipped;
    m.subtitleSelectionStatus = subtitle >= 0 ? OVRA_SELECTION_AUTOMATIC : OVRA_SELECTION_DISABLED;
    // Looks at filled entries only, and a source without audio tracks is not reported as
    // unflagged.
    const int stored_audio = std::min(m.audioTrackCount, OVRA_MEDIA_MAX_AUDIO_TRACKS);
    bool flagged = false;
    for (int i = 0; i < stored_audio; ++i)
        flagged = flagged || m.audioTracks[i].isDefault || m.audioTracks[i].isOriginal;
    m.audioNoFlaggedTrack = stored_audio > 0 && !flagged;
}

// The chosen video and audio streams' own facts.
void fill_chosen_streams(const DemuxerOpenState& s, FfiMediaInfo& m) {
    const AVFormatContext* f = s.format;
    if (s.video_stream >= 0) {
        const AVStream* st = f->streams[s.video_stream];
        const AVCodecParameters* p = st->codecpar;
        m.width = p->width;
        m.height = p->height;
        m.videoCodecId = p->codec_id;
        m.fieldOrder = compat::stored_enum_value(p->field_order);
        // An unset frame rate has a denominator of 0, and converting it would divide by zero;
        // videoFps then stays 0.
        if (st->avg_frame_rate.den >= 1) m.videoFps = av_q2d(st->avg_frame_rate);
        m.colorPrimaries = compat::stored_enum_value(p->color_primaries);
        m.colorTransfer = compat::stored_enum_value(p->color_trc);
        m.colorSpace = compat::stored_enum_value(p->color_space);
        m.colorRange = compat::stored_enum_value(p->color_range);
        fill_dovi(m, st);
    }
    if (const int audio = s.audio_stream.load(); audio >= 0) {
        const AVCodecParameters* p = f->streams[audio]->codecpar;
        m.audioCodecId = p->codec_id;
        m.audioSampleRate = p->sample_rate;
        m.audioChannels = p->ch_layout.nb_channels;
    }
}

// A Blu-ray title's chapters are its playlist's marks; its transport stream has none.
void fill_playlist_chapters(const OvraDemuxerContext* d, FfiMediaInfo& m) {
    // The call hands over a title record that must be released here; a null result means there are
    // no playlist marks and leaves the chapters alone.
    BLURAY_TITLE_INFO* playlist = ovra::media::bluray::bluray_get_selected_playlist_info(d);
    if (!playlist) return;
    ovra::media::bluray::bluray_fill_media_chapters_from_playlist(m, playlist, nullptr, playlist->playlist);
    bd_free_title_info(playlist);
}

}  // namespace

// Rebuilds the record from the opened demuxer. The order matters: file size and container duration
// come first because repair_duration reads them, and the playlist length comes last because it
// overrides every earlier duration.
void extract_media_info(OvraDemuxerContext* d) {
    DemuxerOpenState& s = d->open;
    FfiMediaInfo& m = s.media_info;
    // Clears chapters along with everything else, so extract_chapter_info has to run after this
    // function.
    m = FfiMediaInfo{};
    const AVFormatContext* f = s.format;
    // FFmpeg counts in microseconds: 90,500,000 becomes 90.5 s. An unknown duration is negative
    // and becomes 0.
    m.duration = f->duration >= 1 ? static_cast<double>(f->duration) / AV_TIME_BASE : 0.0;
    // The size stored by the header probe takes precedence; otherwise the IO is asked, and its
    // negative error codes become 0.
    if (s.matroska_header.byte_seek_size >= 1) {
        m.fileSize = s.matroska_header.byte_seek_size;
    } else if (f->pb) {
        m.fileSize = std::max<int64_t>(avio_size(f->pb), 0);
    }
    m.videoSelectedStreamIndex = s.video_select_index;
    m.videoAutoSelectReason = s.video_select_mode;
    m.videoAutoSelectArea = s.video_select_area;
    BLURAY_TITLE_INFO* playlist = ovra::media::bluray::bluray_get_selected_playlist_info(d);
    DiscTracks disc{playlist, -1, 0};
    if (playlist)
        disc.primary_pid =
            ovra::media::bluray::bluray_find_disc_authored_primary_audio_pid(playlist, &disc.primary_stable);
    m.discPrimaryAudioKnown = disc.primary_pid >= 0;
    m.discPrimaryAudioStable = static_cast<uint8_t>(disc.primary_stable);
    fill_tracks(s, m, disc);
    // Freed only now because `disc` still points at the playlist while the track tables are
    // filled.
    if (playlist) bd_free_title_info(playlist);
    fill_chosen_streams(s, m);
    repair_duration(d, m);
    apply_playlist_duration(s, m);
    OVRA_LOG(kInfo, kTagDemuxer,
             "media_info: %dx%d, %.2fs, vcodec=%d, acodec=%d, fps=%.2f, field_order=%d, color=%d/%d/%d, "
             "dovi=%d(profile=%d, compat=%d)",
             m.width, m.height, m.duration, m.videoCodecId, m.audioCodecId, m.videoFps, m.fieldOrder, m.colorPrimaries,
             m.colorTransfer, m.colorSpace, m.doviPresent, m.doviProfile, m.doviBlSignalCompatibilityId);
}

// Copies the container's chapters into the record, or falls back to the playlist when there are
// none. For Matroska and WebM it also stores and logs counts of titles, invalid ranges and order
// violations.
void extract_chapter_info(OvraDemuxerContext* d) {
    DemuxerOpenState& s = d->open;
    FfiMediaInfo& m = s.media_info;
    const AVFormatContext* f = s.format;
    const bool matroska = demuxer_is_matroska_chapter_container(d);
    const char* format = f->iformat ? f->iformat->name : "unknown";
    if (matroska) {
        m.mkvChapterValidationPresent = 1;
        m.mkvChapterSourceCount = static_cast<int32_t>(std::min<unsigned>(f->nb_chapters, INT32_MAX));
    }
    if (f->nb_chapters == 0 || !f->chapters) {
        if (matroska) {
            // Non-zero only when chapters were announced but their array is missing.
            m.mkvChapterInvalidCount = static_cast<int32_t>(f->nb_chapters);
            OVRA_LOG(kInfo, kTagDemuxer,
                     "ovra_mkv_chapter_validation_result format=%s source_count=%d exported_count=0 "
                     "title_metadata_count=0 invalid_time_range_count=%d monotonicity_violation_count=0 "
                     "truncated=0",
                     format, m.mkvChapterSourceCount, m.mkvChapterInvalidCount);
        }
        fill_playlist_chapters(d, m);
        return;
    }
    // Chapters past the capacity are dropped; the Matroska log reports this as truncated, and
    // mkvChapterSourceCount keeps the original number.
    const int count = static_cast<int>(std::min<unsigned>(f->nb_chapters, OVRA_MEDIA_MAX_CHAPTERS));
    int titles = 0, invalid = 0, violations = 0;
    double previous_start = -1.0;
    for (int i = 0; i < count; ++i) {
        const AVChapter* c = f->chapters[i];
        FfiChapterInfo& e = m.chapters[i];
        e.index = i;
        // A numbered title is written first, so a chapter with no title tag or an empty one still
        // has a name. Index 0 becomes "Chapter 1".
        std::snprintf(e.title, sizeof e.title, "Chapter %d", i + 1);
        const AVDictionaryEntry* title = av_dict_get(c->metadata, "title", nullptr, 0);
        if (title && title->value && *title->value) {
            copy_text(e.title, sizeof e.title, title->value);
            ++titles;
        }
        // The time base must be positive because the conversion divides by its denominator.
        const bool start_valid = c->time_base.num >= 1 && c->time_base.den >= 1 && c->start != AV_NOPTS_VALUE;
        bool valid = start_valid;
        if (start_valid) {
            e.startTime = static_cast<double>(c->start) * av_q2d(c->time_base);
            const double offset = s.global_start_offset;
            // Shifts chapters to a zero-based timeline only if they seem to include the start
            // offset. With an offset of 600 s, a start of 605 becomes 5, 400 is clamped to 0, and
            // 10 lies below the halfway mark of 300 and is kept.
            if (offset > 0 && e.startTime >= offset / 2) e.startTime = std::max(e.startTime - offset, 0.0);
            if (c->end != AV_NOPTS_VALUE) {
                // An end at or before the start counts as invalid but the chapter stays exported
                // with its start time. A missing end is accepted and leaves the duration unset.
                if (c->end > c->start) {
                    e.duration = static_cast<double>(c->end - c->start) * av_q2d(c->time_base);
                } else {
                    valid = false;
                }
            }
        }
        if (!valid) ++invalid;
        if (start_valid) {
            // Compares with the last chapter that had a valid start, allowing a millisecond for
            // rounding: after 10.0, a start of 9.9995 passes and 9.9 is a violation. The initial
            // -1 exempts the first chapter.
            if (previous_start >= 0 && e.startTime < previous_start - 0.001) ++violations;
            previous_start = e.startTime;
        }
    }
    m.chapterCount = count;
    OVRA_LOG(kInfo, kTagDemuxer, "chapters: %d found from AVFormatContext", count);
    if (!matroska) return;
    m.mkvChapterTitleCount = titles;
    m.mkvChapterInvalidCount = invalid;
    m.mkvChapterOrderViolations = violations;
    OVRA_LOG(kInfo, kTagDemuxer,
             "ovra_mkv_chapter_validation_result format=%s source_count=%d exported_count=%d "
             "title_metadata_count=%d invalid_time_range_count=%d monotonicity_violation_count=%d truncated=%d",
             format, m.mkvChapterSourceCount, count, titles, invalid, violations,
             f->nb_chapters > OVRA_MEDIA_MAX_CHAPTERS);
}

// Purely diagnostic: it compares ids and hashes of the subtitle tracks in Matroska and WebM
// sources and logs the result without changing the demuxer.
void subtitle_indices_are_stable_with_ebml(OvraDemuxerContext* d) {
    if (!demuxer_is_matroska_chapter_container(d)) return;
    const AVFormatContext* f = d->open.format;
    int32_t ids[64];
    uint64_t hashes[64];
    int count = 0, missing = 0, duplicate_id = 0, duplicate_hash = 0, first_unstable = -1;
    // The count limit keeps both 64-entry arrays in bounds; subtitle tracks past the 64th are not
    // examined.
    for (unsigned i = 0; i < f->nb_streams && count < 64; ++i) {
        const AVStream* st = f->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        const int32_t id = stable_track_id(st, static_cast<int>(i));
        const char* language = stream_tag(st, "language");
        const char* title = shown_title(st, language);
        const uint64_t hash = stable_track_hash(id, st->codecpar->codec_id, language, title);
        bool unstable = st->id < 0;
        missing += st->id < 0;
        // Compares with every earlier track, so the counters count matching pairs, not tracks:
        // three tracks sharing one id add 0, 1 and 2, giving duplicate_id = 3.
        for (int j = 0; j < count; ++j) {
            if (ids[j] == id) {
                ++duplicate_id;
                unstable = true;
            }
            if (hashes[j] == hash) {
                ++duplicate_hash;
                unstable = true;
            }
        }
        // Holds the container's stream index, not the subtitle ordinal, and stays -1 when no track
        // is unstable.
        if (unstable && first_unstable < 0) first_unstable = static_cast<int>(i);
        ids[count] = id;
        hashes[count] = hash;
        ++count;
    }
    OVRA_LOG(kInfo, kTagDemuxer,
             "ovra_mkv_subtitle_track_order_stability: stable=%d subtitle_count=%d missing_stable_id=%d "
             "duplicate_id=%d duplicate_hash=%d first_unstable_stream=%d",
             missing + duplicate_id + duplicate_hash == 0, count, missing, duplicate_id, duplicate_hash,
             first_unstable);
}

// A null demuxer or an unopened format returns the default counts. Tracks are counted without the
// table limits of FfiMediaInfo, and bitmap subtitles are counted in both subtitle fields.
StreamCounts count_streams(const OvraDemuxerContext* d) {
    StreamCounts counts;
    const AVFormatContext* format = d ? d->open.format : nullptr;
    if (!format) return counts;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) ++counts.audio;
        if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        ++counts.subtitle;
        if (bitmap_subtitle(par->codec_id)) ++counts.bitmap_subtitle;
    }
    return counts;
}

}  // namespace ovra::media
