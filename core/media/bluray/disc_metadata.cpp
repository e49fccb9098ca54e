/*
 * Turns libbluray's title and clip tables into the demuxer's disc and media records: title list,
 * current title, chapters, duration and stream languages. Two entry points share the helpers: one
 * opens a local image just to probe it and frees that context again, the other works on the disc
 * handle of a reader that is already open. Both check that libbluray detected a Blu-ray, resolve
 * the main playlist, rebuild the title table and then load one playlist's chapters and duration.
 * Chapters and a positive duration already present in the media record are kept.
 */
#include "core/media/bluray/disc_metadata.h"

#include <libbluray/bluray.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/media/bluray/title_selection.h"
#include "core/media/log.h"
#include "core/media/probe_io.h"
#include "core/media/stream_tags.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;
namespace {

// Limits on the PIDs find_language remembers while it looks for repeats. Its array is sized by
// kSeenSubtitlePids, so a capacity passed to it must not exceed that value.
constexpr int kSeenAudioPids = 64;
constexpr int kSeenSubtitlePids = 128;

double seconds(uint64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

// Local "*.iso" paths (a file:// prefix allowed) only.
bool local_iso_path(const char* url) {
    if (!url) return false;
    const char* path = std::strncmp(url, "file://", 7) == 0 ? url + 7 : url;
    if (path[0] != '/') return false;
    // The last dot of the whole path counts: "/a.iso/b" yields ".iso/b" and is refused, while
    // "/a.ISO" passes because case is ignored.
    const char* dot = std::strrchr(path, '.');
    return dot && strcasecmp(dot, ".iso") == 0;
}

// The streams of one kind in a clip.
struct StreamTable {
    // Borrowed from the title info, so valid only until that is freed. May be null, which
    // find_language tests before indexing.
    const BLURAY_STREAM_INFO* streams;
    int count;
};
using TableOf = StreamTable (*)(const BLURAY_CLIP_INFO&);

// Walks the clips once for both kinds of lookup. A PID match returns at once; meanwhile the stream
// at the given ordinal among distinct PIDs is remembered as a fallback. With PIDs 10 and 11 in two
// clips, ordinal 1 gives the language of 11. Streams without a language are skipped before
// counting.
int find_language(const BLURAY_TITLE_INFO* info, int pid, int ordinal, char* out, size_t size, TableOf table,
                  int seen_capacity) {
    // Emptied before the other arguments are checked, so a caller that gets 0 never reads old
    // text.
    if (out && size > 0) out[0] = '\0';
    if (!info || !out || size == 0 || !info->clips || info->clip_count == 0) return 0;
    int seen[kSeenSubtitlePids];
    int seen_count = 0, distinct = 0;
    const BLURAY_STREAM_INFO* fallback = nullptr;
    for (uint32_t c = 0; c < info->clip_count; ++c) {
        const StreamTable t = table(info->clips[c]);
        for (int i = 0; t.streams && i < t.count; ++i) {
            const BLURAY_STREAM_INFO& s = t.streams[i];
            if (s.lang[0] == '\0') continue;
            // A PID match wins even when an earlier clip already supplied the fallback. A pid
            // below 1 turns matching off and leaves the ordinal alone to decide.
            if (pid >= 1 && s.pid == pid) {
                bluray_copy_lang_code(out, size, s.lang);
                return out[0] != '\0' ? 1 : 0;
            }
            // Clips of one playlist commonly list the same PIDs again; counting a repeat would
            // shift the ordinals.
            bool repeated = false;
            for (int k = 0; k < seen_count && !repeated; ++k) repeated = seen[k] == s.pid;
            if (repeated) continue;
            if (seen_count < seen_capacity) seen[seen_count++] = s.pid;
            if (distinct == ordinal && !fallback) fallback = &s;
            ++distinct;
        }
    }
    // An ordinal that is negative or beyond the distinct PIDs never sets the fallback.
    if (!fallback) return 0;
    bluray_copy_lang_code(out, size, fallback->lang);
    return 1;
}

StreamTable audio_table(const BLURAY_CLIP_INFO& clip) { return {clip.audio_streams, clip.audio_stream_count}; }
StreamTable subtitle_table(const BLURAY_CLIP_INFO& clip) { return {clip.pg_streams, clip.pg_stream_count}; }

void set_duration_if_unknown(FfiMediaInfo& media, double duration) {
    if (media.duration <= 0.0) media.duration = duration;
}

}  // namespace

// Stops at the first unprintable byte, after three characters or when only the terminator still
// fits: "eng" becomes "eng" with size 4 and "en" with size 3. A null field gives an empty string.
void bluray_copy_lang_code(char* out, size_t size, const uint8_t* field) {
    if (!out || size == 0) return;
    size_t n = 0;
    while (field && n < 3 && n + 1 < size && std::isprint(field[n])) {
        out[n] = static_cast<char>(field[n]);
        ++n;
    }
    out[n] = '\0';
}

int bluray_find_audio_language(const BLURAY_TITLE_INFO* info, int pid, int ordinal, char* out, size_t size) {
    return find_language(info, pid, ordinal, out, size, audio_table, kSeenAudioPids);
}

int bluray_find_subtitle_language(const BLURAY_TITLE_INFO* info, int pid, int ordinal, char* out, size_t size) {
    return find_language(info, pid, ordinal, out, size, subtitle_table, kSeenSubtitlePids);
}

// Takes the PID from the first clip and compares the first audio stream of the later ones until
// one differs. With leading PIDs 10, 10, 11 it returns 10 with *stable 0. A later clip without
// audio also makes it unstable.
int bluray_find_disc_authored_primary_audio_pid(const BLURAY_TITLE_INFO* info, int* stable) {
    if (stable) *stable = 0;
    if (!info || !info->clips || info->clip_count == 0) return -1;
    const BLURAY_CLIP_INFO& first = info->clips[0];
    if (first.audio_stream_count == 0 || !first.audio_streams || first.audio_streams[0].pid == 0) return -1;
    const int pid = first.audio_streams[0].pid;
    bool same = true;
    for (uint32_t c = 1; c < info->clip_count && same; ++c) {
        const BLURAY_CLIP_INFO& clip = info->clips[c];
        same = clip.audio_stream_count > 0 && clip.audio_streams && clip.audio_streams[0].pid == pid;
    }
    if (stable) *stable = same ? 1 : 0;
    return pid;
}

uint32_t bluray_resolve_main_title_playlist(BLURAY* bd) {
    // Builds the title list that bd_get_main_title and the index below refer to, so it has to run
    // first. The unfiltered list is tried only when the filtered one is empty.
    uint32_t titles = bd_get_titles(bd, TITLES_RELEVANT, 120);
    if (titles == 0) titles = bd_get_titles(bd, TITLES_ALL, 0);
    if (titles == 0) return 0;
    const int main = bd_get_main_title(bd);
    // A negative or out-of-range main title falls back to the first entry: 7 in a list of 5
    // becomes index 0.
    const uint32_t index = main >= 0 && static_cast<uint32_t>(main) < titles ? static_cast<uint32_t>(main) : 0;
    BLURAY_TITLE_INFO* info = bd_get_title_info(bd, index, 0);
    if (!info) return 0;
    const uint32_t playlist = info->playlist;
    bd_free_title_info(info);
    return playlist;
}

// The return value counts the playlists found, not the table entries. It can exceed title_count
// when the table is full or when libbluray cannot load a playlist, which is then skipped.
uint32_t bluray_populate_disc_titles_from_playlists(FfiDiscInfo& disc, BLURAY* bd) {
    std::memset(disc.titles, 0, sizeof disc.titles);
    disc.title_count = 0;
    uint32_t* numbers = nullptr;
    const uint32_t n = bluray_collect_playlists(bd, &numbers);
    for (uint32_t i = 0; i < n && disc.title_count < OVRA_DISC_MAX_TITLES; ++i) {
        BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, numbers[i], 0);
        if (!info) continue;
        bluray_append_disc_title(disc, info);
        bd_free_title_info(info);
    }
    av_free(numbers);
    return n;
}

void bluray_fill_media_chapters_from_playlist(FfiMediaInfo& media, const BLURAY_TITLE_INFO* info, const char* tag,
                                              uint32_t playlist) {
    // Chapters that are already loaded win over the playlist's.
    if (media.chapterCount > 0 || !info || !info->chapters || info->chapter_count == 0) return;
    const int count = static_cast<int>(std::min<uint32_t>(info->chapter_count, OVRA_MEDIA_MAX_CHAPTERS));
    for (int i = 0; i < count; ++i) {
        FfiChapterInfo& c = media.chapters[i];
        c = FfiChapterInfo{};
        c.index = i;
        std::snprintf(c.title, sizeof c.title, "Chapter %d", i + 1);
        c.startTime = seconds(info->chapters[i].start);
        c.duration = seconds(info->chapters[i].duration);
    }
    media.chapterCount = count;
    OVRA_LOG(kInfo, kTagBluray, "%s: %d chapters loaded for playlist %05u", tag ? tag : "bluray_metadata", count,
             playlist);
}

// Loads the info anew on each call and hands ownership to the caller. Only a negative selection
// means none here, so playlist 0 is accepted.
BLURAY_TITLE_INFO* bluray_get_selected_playlist_info(const OvraDemuxerContext* d) {
    if (!d || d->open.custom_io != kBlurayReader) return nullptr;
    const auto* ctx = static_cast<const BlurayStreamContext*>(d->open.custom_io_context);
    if (!ctx || !ctx->disc || ctx->selected_playlist < 0) return nullptr;
    return bd_get_playlist_info(ctx->disc, static_cast<uint32_t>(ctx->selected_playlist), 0);
}

double bluray_get_duration(const BlurayStreamContext* ctx) { return ctx ? ctx->title_duration : 0.0; }

void bluray_stream_language(const BLURAY_TITLE_INFO* info, const AVStream* st, int ordinal, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    const AVMediaType type = st->codecpar->codec_type;
    if (info && type == AVMEDIA_TYPE_AUDIO && bluray_find_audio_language(info, st->id, ordinal, out, size)) return;
    if (info && type == AVMEDIA_TYPE_SUBTITLE && bluray_find_subtitle_language(info, st->id, ordinal, out, size))
        return;
    // Reached without a playlist, for other stream types, or when the playlist names no usable
    // language. The bound of 32 includes the terminator.
    std::snprintf(out, std::min<size_t>(size, 32), "%s", stream_tag(st, "language"));
}

void probe_bluray_titles(OvraDemuxerContext* d, const char* url) {
    if (!d || !local_iso_path(url)) return;
    OVRA_LOG(kInfo, kTagBluray, "probe_titles: begin path=%s", url);
    AVIOContext* io = nullptr;
    if (ovra_iso_open_seekable_pb(d, &io, url, nullptr) != 0) {
        OVRA_LOG(kWarning, kTagBluray, "probe_titles: open seekable ISO failed");
        return;
    }
    // If no context results, io is still closed here with close_probe_io. Every later exit
    // releases through bluray_ctx_free alone.
    BlurayStreamContext* ctx = bluray_create_stream_context(io, url, nullptr, d, nullptr);
    if (!ctx) {
        close_probe_io(&io);
        return;
    }
    BLURAY* bd = bluray_open_disc_handle(ctx);
    if (!bd) {
        OVRA_LOG(kWarning, kTagBluray, "probe_titles: bd_open_stream failed, not a Blu-ray ISO");
        bluray_ctx_free(&ctx);
        return;
    }
    const BLURAY_DISC_INFO* disc = bd_get_disc_info(bd);
    if (!disc || !disc->bluray_detected) {
        OVRA_LOG(kDebug, kTagBluray, "probe_titles: not a Blu-ray disc structure");
        bluray_ctx_free(&ctx);
        return;
    }
    // The disc record is written only after detection, so an ISO of another kind leaves it
    // untouched.
    FfiDiscInfo& info = d->open.disc_info;
    info.disc_type = OVRA_DISC_BLURAY;
    OVRA_LOG(kInfo, kTagBluray, "probe_titles: Blu-ray disc detected");
    const uint32_t main = bluray_resolve_main_title_playlist(bd);
    info.current_title = static_cast<int32_t>(main);
    const uint32_t found = bluray_populate_disc_titles_from_playlists(info, bd);
    if (found > 0) {
        OVRA_LOG(kInfo, kTagBluray, "probe_titles: %d playlists found, main=%05u", static_cast<int>(found), main);
    } else {
        OVRA_LOG(kWarning, kTagBluray, "probe_titles: playlist directory scan failed, main=%05u", main);
    }
    if (main != 0) {
        if (BLURAY_TITLE_INFO* title = bd_get_playlist_info(bd, main, 0)) {
            set_duration_if_unknown(d->open.media_info, seconds(title->duration));
            bluray_fill_media_chapters_from_playlist(d->open.media_info, title, "probe_titles", main);
            bd_free_title_info(title);
        }
    }
    bluray_ctx_free(&ctx);
}

}  // namespace ovra::media::bluray

using namespace ovra::media::bluray;

// The argument named required is only tested for null, which makes the call do nothing. The
// selected playlist takes precedence over the main title for current_title, chapters and the
// fallback duration.
extern "C" void ovra_populate_bluray_metadata_from_bd(OvraDemuxerContext* d, void* required) {
    if (!d || !required || d->open.custom_io != ovra::media::kBlurayReader) return;
    auto* ctx = static_cast<BlurayStreamContext*>(d->open.custom_io_context);
    if (!ctx || !ctx->disc) return;
    const BLURAY_DISC_INFO* disc = bd_get_disc_info(ctx->disc);
    if (!disc || !disc->bluray_detected) {
        OVRA_LOG(kDebug, kTagBluray, "populate_metadata: not a Blu-ray disc structure");
        return;
    }
    FfiDiscInfo& info = d->open.disc_info;
    info.disc_type = OVRA_DISC_BLURAY;
    OVRA_LOG(kInfo, kTagBluray, "populate_metadata: Blu-ray disc detected");
    const uint32_t main = bluray_resolve_main_title_playlist(ctx->disc);
    // Negative means no selection and becomes 0. With selected -1 and main 800 both current_title
    // and the playlist loaded below are 800; with selected 5 both are 5.
    const auto selected = static_cast<uint32_t>(std::max(ctx->selected_playlist, 0));
    info.current_title = ctx->selected_playlist > 0 ? ctx->selected_playlist : static_cast<int32_t>(main);
    const uint32_t found = bluray_populate_disc_titles_from_playlists(info, ctx->disc);
    if (found > 0) {
        OVRA_LOG(kInfo, kTagBluray, "populate_metadata: %d playlists found (main=%05u selected=%05u current=%05d)",
                 static_cast<int>(found), main, selected, info.current_title);
    } else {
        OVRA_LOG(kWarning, kTagBluray,
                 "populate_metadata: playlist directory scan failed, disc titles unavailable (main=%05u "
                 "selected=%05u)",
                 main, selected);
    }
    const uint32_t playlist = selected != 0 ? selected : main;
    BLURAY_TITLE_INFO* title = playlist != 0 ? bd_get_playlist_info(ctx->disc, playlist, 0) : nullptr;
    FfiMediaInfo& media = d->open.media_info;
    // Order of preference: a duration already known, the opened title's, then the playlist's.
    if (media.duration <= 0.0) {
        if (ctx->title_duration > 0.0) {
            media.duration = ctx->title_duration;
        } else if (title) {
            media.duration = seconds(title->duration);
        }
    }
    // Tested only after the duration step, so the context's duration is used even when the
    // playlist info could not be loaded.
    if (!title) return;
    bluray_fill_media_chapters_from_playlist(media, title, "populate_metadata", playlist);
    bd_free_title_info(title);
}
