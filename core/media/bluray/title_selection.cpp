/*
 * Selects a title on an open disc handle and records the choice in the demuxer, the stream context
 * and a diagnostic. The main-title step scans libbluray's title list once, keeps its suggestion
 * unless that cannot be read or loops like a menu, and otherwise turns to the longest title that
 * does not loop. The serial step works from the playlist files instead and accepts even a loop
 * when nothing better is found. Both steps restart the disc's title list before filling it, and
 * both read the title size only after the selection, because libbluray reports it for the selected
 * title.
 */
#include "core/media/bluray/title_selection.h"

#include <libbluray/bluray.h>
#include <libbluray/filesystem.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/media/bluray/bluray_diagnostics.h"
#include "core/media/demuxer_context.h"
#include "core/media/log.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;
namespace {

constexpr double kMenuLoopMaxAverage = 120.0;
constexpr uint32_t kMenuLoopMinClips = 8;
constexpr uint32_t kRelevantTitlesMinSeconds = 120;

double seconds(uint64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }
double gigabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0); }

// "NNNNN.mpls" in any case: its number, or -1.
int64_t playlist_number(const char* name) {
    // The length test comes first, which makes the fixed offsets valid to read. "00800.mpls" gives
    // 800, while "00800.mpls.bak" has 14 characters and gives -1.
    if (std::strlen(name) != 10 || name[5] != '.' || strcasecmp(name + 6, "mpls") != 0) return -1;
    int64_t number = 0;
    for (int i = 0; i < 5; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// Run before a step appends its titles, so that the list does not mix them with those of an
// earlier step. A current title of -1 means none.
void reset_titles(OvraDemuxerContext* d) {
    FfiDiscInfo& disc = d->open.disc_info;
    disc.disc_type = OVRA_DISC_BLURAY;
    disc.title_count = 0;
    disc.current_title = -1;
}

// The negative index is refused before the cast would turn it into a huge unsigned one. The caller
// frees the result with bd_free_title_info.
BLURAY_TITLE_INFO* title_info(BLURAY* bd, int32_t index) {
    return index >= 0 ? bd_get_title_info(bd, static_cast<uint32_t>(index), 0) : nullptr;
}

// What one pass over the title list found. `main_seen` stays false when the main title's
// information could not be read, and `best` stays -1 when no readable title is free of looping.
// The starting duration of -1 lets even a title of zero length become the best.
struct MainTitleScan {
    int32_t main = 0;
    bool main_seen = false, main_loop = false;
    uint32_t main_playlist = 0;
    double main_duration = 0.0;
    int32_t best = -1;
    uint32_t best_playlist = 0;
    double best_duration = -1.0;
    int64_t loops = 0;
};

MainTitleScan scan_titles(OvraDemuxerContext* d, BLURAY* bd, uint32_t titles) {
    MainTitleScan scan;
    const int main = bd_get_main_title(bd);
    // libbluray answers with a negative number when it has no main title; that, or an index
    // outside the list, becomes title 0.
    scan.main = main >= 0 && static_cast<uint32_t>(main) < titles ? main : 0;
    for (uint32_t i = 0; i < titles; ++i) {
        BLURAY_TITLE_INFO* info = bd_get_title_info(bd, i, 0);
        // An unreadable title is passed over, so positions in the disc's title list can differ
        // from libbluray's title indexes.
        if (!info) continue;
        bluray_append_disc_title(d->open.disc_info, info);
        const bool loop = bluray_is_looping_short_playlist(info);
        const double duration = seconds(info->duration);
        if (static_cast<int32_t>(i) == scan.main) {
            scan.main_seen = true;
            scan.main_loop = loop;
            scan.main_playlist = info->playlist;
            scan.main_duration = duration;
        }
        if (loop) {
            // Loops are counted but kept out of the contest for the best title. The comparison is
            // strict, so the first of equals wins: with 5400, 7200 and 7200 s the best is index 1.
            ++scan.loops;
        } else if (duration > scan.best_duration) {
            scan.best = static_cast<int32_t>(i);
            scan.best_playlist = info->playlist;
            scan.best_duration = duration;
        }
        bd_free_title_info(info);
    }
    return scan;
}

}  // namespace

const char* bluray_selection_source_name(int32_t source) {
    switch (source) {
        case kSelectionPreferred:
            return "preferred";
        case kSelectionMainTitle:
            return "main-title";
        case kSelectionSerialScan:
            return "serial-scan";
        default:
            return "unknown";
    }
}

// Order for qsort. It compares instead of subtracting, since the difference of two unsigned values
// can wrap and need not fit an int.
int bluray_compare_u32(const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a);
    const uint32_t y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Reads the directory into an array that doubles when full, then sorts it and drops repeats in
// place. When nothing is found or memory runs out it returns 0 and leaves *out null, so the caller
// has nothing to free.
uint32_t bluray_collect_playlists(BLURAY* bd, uint32_t** out) {
    *out = nullptr;
    BD_DIR_H* dir = bd ? bd_open_dir(bd, "BDMV/PLAYLIST") : nullptr;
    if (!dir) return 0;
    uint32_t capacity = 64, count = 0;
    auto* numbers = static_cast<uint32_t*>(av_malloc_array(capacity, sizeof(uint32_t)));
    BD_DIRENT entry{};
    while (numbers) {
        // libbluray's UDF directories end with -1 where its folders end with 1: either is the end.
        if (dir->read(dir, &entry) != 0) break;
        const int64_t number = playlist_number(entry.d_name);
        // Entries with other names, such as "." or a backup file, are skipped here.
        if (number < 0) continue;
        if (count == capacity) {
            auto* grown = static_cast<uint32_t*>(av_realloc_array(numbers, capacity * 2, sizeof(uint32_t)));
            if (!grown) {
                // A failed av_realloc_array leaves the old block allocated, so it is freed here.
                // The zero count then leads through the directory close to the empty result.
                av_freep(&numbers);
                count = 0;
                break;
            }
            numbers = grown;
            capacity *= 2;
        }
        numbers[count++] = static_cast<uint32_t>(number);
    }
    dir->close(dir);
    if (count == 0) {
        av_free(numbers);
        return 0;
    }
    std::qsort(numbers, count, sizeof(uint32_t), bluray_compare_u32);
    uint32_t unique = 0;
    // Sorting has put equal numbers side by side, so comparing with the last one kept is enough:
    // 5, 5, 7 becomes 5, 7 with a count of 2. The write position does not pass the read position.
    for (uint32_t i = 0; i < count; ++i) {
        if (unique == 0 || numbers[unique - 1] != numbers[i]) numbers[unique++] = numbers[i];
    }
    *out = numbers;
    return unique;
}

// Counts a clip only when no earlier one has the same first five characters of its id, so the ids
// A, B, A give 2. The time grows with the square of the clip count.
uint32_t bluray_count_unique_clips(const BLURAY_TITLE_INFO* info) {
    if (!info || !info->clips) return 0;
    uint32_t unique = 0;
    for (uint32_t i = 0; i < info->clip_count; ++i) {
        bool seen = false;
        for (uint32_t j = 0; j < i && !seen; ++j)
            seen = std::strncmp(info->clips[i].clip_id, info->clips[j].clip_id, 5) == 0;
        if (!seen) ++unique;
    }
    return unique;
}

// Ten clips of one id lasting 900 s average 90 s and count as a loop; at 1500 s they average 150 s
// and do not. Missing clip data or a zero duration answers false, which leaves the title eligible.
// The cheap tests run before the quadratic clip count.
bool bluray_is_looping_short_playlist(const BLURAY_TITLE_INFO* info) {
    if (!info || !info->clips || info->clip_count < kMenuLoopMinClips || info->duration == 0) return false;
    if (bluray_count_unique_clips(info) != 1) return false;
    return seconds(info->duration) / info->clip_count <= kMenuLoopMaxAverage;
}

void bluray_log_suspicious_playlist(uint32_t playlist, const BLURAY_TITLE_INFO* info, const char* step) {
    if (!info) return;
    const double duration = seconds(info->duration);
    OVRA_LOG(kWarning, kTagBluray,
             "libbluray(stream): ignoring %s playlist=%05u as menu-like loop (duration=%.2fs clips=%u unique=%u "
             "avg=%.2fs chapters=%u)",
             step ? step : "candidate", playlist, duration, info->clip_count, bluray_count_unique_clips(info),
             info->clip_count ? duration / info->clip_count : 0.0, info->chapter_count);
}

// The entry's index is the playlist number, not its place in the list. The slot is cleared first
// because it may still hold a title from an earlier scan.
void bluray_append_disc_title(FfiDiscInfo& disc, const BLURAY_TITLE_INFO* info) {
    if (!info || disc.title_count < 0 || disc.title_count >= OVRA_DISC_MAX_TITLES) return;
    FfiDiscTitle& t = disc.titles[disc.title_count++];
    t = FfiDiscTitle{};
    t.index = info->playlist;
    t.duration = seconds(info->duration);
    t.chapter_count = static_cast<int32_t>(info->chapter_count);
    t.angle_count = info->angle_count;
    std::snprintf(t.name, sizeof t.name, "Playlist %05u", info->playlist);
}

uint64_t bluray_fill_selected_playlist_info(OvraDemuxerContext* d, BlurayStreamContext* ctx, uint32_t playlist,
                                            const BLURAY_TITLE_INFO* info) {
    FfiDiscInfo& disc = d->open.disc_info;
    disc.disc_type = OVRA_DISC_BLURAY;
    disc.current_title = static_cast<int32_t>(playlist);
    // The list is empty here when a playlist was selected without a scan; the selected title then
    // becomes its single entry. After a scan the list is kept as it is.
    if (disc.title_count < 1) {
        disc.title_count = 0;
        bluray_append_disc_title(disc, info);
        disc.title_count = 1;
    }
    ctx->selected_playlist = static_cast<int32_t>(playlist);
    ctx->title_duration = info && info->duration > 0 ? seconds(info->duration) : 0.0;
    // Answers for the title selected on the disc handle, so callers select first and call this
    // function afterwards.
    ctx->title_size = bd_get_title_size(ctx->disc);
    ctx->title_map.build(info);
    return ctx->title_size;
}

// Tries libbluray's main title, then the best title of the scan if the main one is unreadable,
// loops or refuses selection. A return of 0 leaves the caller free to try the serial scan.
int bluray_try_select_main_title(OvraDemuxerContext* d, BLURAY* bd, BlurayStreamContext* ctx) {
    // Titles under 120 s are left out at first; the full list is asked for only if that leaves
    // none. The indexes used below refer to the list built last, so it must not be rebuilt between
    // the scan and the selection.
    uint32_t titles = bd_get_titles(bd, TITLES_RELEVANT, kRelevantTitlesMinSeconds);
    if (titles == 0) titles = bd_get_titles(bd, TITLES_ALL, 0);
    if (titles == 0) return 0;
    reset_titles(d);
    const MainTitleScan scan = scan_titles(d, bd, titles);

    int32_t chosen = scan.main;
    const char* reason = "main-title";
    if (!scan.main_seen || scan.main_loop) {
        if (scan.main_seen) {
            // The scan has freed its copy, so the information is fetched again for the warning.
            BLURAY_TITLE_INFO* main = title_info(bd, scan.main);
            bluray_log_suspicious_playlist(scan.main_playlist, main, "main-title");
            if (main) bd_free_title_info(main);
        }
        if (scan.best < 0) return 0;
        OVRA_LOG(kInfo, kTagBluray,
                 "libbluray(stream): main title fallback -> title=%d playlist=%05u duration=%.2fs "
                 "(main_title=%d playlist=%05u duration=%.2fs suspicious=%d)",
                 scan.best, scan.best_playlist, scan.best_duration, scan.main, scan.main_playlist, scan.main_duration,
                 scan.main_loop);
        chosen = scan.best;
        reason = "best-title-fallback";
    }
    BLURAY_TITLE_INFO* info = title_info(bd, chosen);
    if (!info) return 0;
    if (!bd_select_title(bd, static_cast<uint32_t>(chosen))) {
        // Nothing is left to try when there is no best title or when it is the one that just
        // failed.
        if (scan.best < 0 || scan.best == chosen) {
            OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): failed to select main title=%d (playlist=%05u)", chosen,
                     info->playlist);
            bd_free_title_info(info);
            return 0;
        }
        OVRA_LOG(kWarning, kTagBluray,
                 "libbluray(stream): failed to select main title=%d (playlist=%05u), retrying best title=%d "
                 "(playlist=%05u)",
                 chosen, info->playlist, scan.best, scan.best_playlist);
        // Freed before the pointer is reused for the fallback title, whose information the rest of
        // the function needs.
        bd_free_title_info(info);
        chosen = scan.best;
        reason = "best-title-fallback";
        info = title_info(bd, chosen);
        if (!info || !bd_select_title(bd, static_cast<uint32_t>(chosen))) {
            OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): failed to select fallback title=%d (playlist=%05u)",
                     chosen, scan.best_playlist);
            if (info) bd_free_title_info(info);
            return 0;
        }
    }
    const uint64_t size = bluray_fill_selected_playlist_info(d, ctx, info->playlist, info);
    d->open.bluray_selection_source = kSelectionMainTitle;
    TitlePlan plan;
    plan.reason = reason;
    plan.selected_title_index = chosen;
    plan.playlist = info->playlist;
    plan.info = info;
    plan.title_count = titles;
    plan.main_title_index = scan.main;
    plan.main_playlist = scan.main_playlist;
    plan.main_duration = scan.main_duration;
    plan.main_suspicious = scan.main_loop;
    plan.best_title_index = scan.best;
    plan.best_playlist = scan.best_playlist;
    // Turns the scan's starting value of -1 into 0 when no best title exists.
    plan.best_duration = scan.best < 0 ? 0.0 : scan.best_duration;
    plan.menu_loop_count = scan.loops;
    // The plan only borrows `info`, so it is emitted before the information is freed below.
    bluray_emit_title_plan_selected_diagnostic(d, ctx, plan);
    OVRA_LOG(kInfo, kTagBluray, "libbluray(stream): %s title=%d playlist=%05u duration=%.2fs size=%.1f GB", reason,
             chosen, info->playlist, ctx->title_duration, gigabytes(size));
    bd_free_title_info(info);
    return 1;
}

// Goes through the playlist numbers in ascending order and keeps two winners: the longest of all
// and the longest that does not loop. The second is preferred, and the first serves when there is
// no second.
int bluray_select_playlist_serial(OvraDemuxerContext* d, BLURAY* bd, BlurayStreamContext* ctx) {
    uint32_t* numbers = nullptr;
    const uint32_t n = bluray_collect_playlists(bd, &numbers);
    if (n == 0) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): no playlist files found in BDMV/PLAYLIST");
        return 0;
    }
    reset_titles(d);
    // The first number stands in for both winners, so there is a playlist to try even if libbluray
    // can read none of them.
    uint32_t longest = numbers[0], best = numbers[0];
    double longest_duration = -1.0, best_duration = -1.0;
    int64_t loops = 0;
    for (uint32_t i = 0; i < n; ++i) {
        BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, numbers[i], 0);
        if (info) {
            bluray_append_disc_title(d->open.disc_info, info);
            const double duration = seconds(info->duration);
            if (duration > longest_duration) {
                longest = numbers[i];
                longest_duration = duration;
            }
            if (bluray_is_looping_short_playlist(info)) {
                bluray_log_suspicious_playlist(numbers[i], info, "serial-scan");
                ++loops;
            } else if (duration > best_duration) {
                best = numbers[i];
                best_duration = duration;
            }
            bd_free_title_info(info);
        }
        // Moves the progress evenly from 0.3 to 0.5: the first of four playlists reports 0.35.
        // Unreadable playlists count too.
        ovra_demuxer_report_prepare_progress(d, 3, 0.3f + 0.2f * static_cast<float>(i + 1) / static_cast<float>(n));
    }
    av_free(numbers);
    // Still negative when every readable playlist loops, and also when none could be read.
    const bool all_menu_like = best_duration < 0.0;
    if (all_menu_like) {
        OVRA_LOG(kWarning, kTagBluray,
                 "libbluray(stream): all playlists looked menu-like, falling back to longest=%05u", longest);
        best = longest;
        best_duration = longest_duration;
    }
    // The title list is built by an argument of this log statement, ahead of the selection.
    // Removing the statement would remove that call as well.
    OVRA_LOG(kInfo, kTagBluray, "libbluray(stream): serial pre-select bd_get_titles(ALL)=%u for playlist=%05u",
             bd_get_titles(bd, TITLES_ALL, 0), best);
    if (!bd_select_playlist(bd, best)) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): failed to select playlist %05u", best);
        return 0;
    }
    ctx->disc = bd;
    ctx->selected_playlist = static_cast<int32_t>(best);
    // The duration is still -1 if no playlist could be read; the context then gets 0, which its
    // users take as unknown.
    ctx->title_duration = best_duration > 0.0 ? best_duration : 0.0;
    ctx->title_size = bd_get_title_size(bd);
    d->open.disc_info.current_title = static_cast<int32_t>(best);
    d->open.bluray_selection_source = kSelectionSerialScan;

    // Fetched again because the loop freed each title's information. It may be null, and the plan
    // then carries no title information.
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, best, 0);
    TitlePlan plan;
    plan.reason = all_menu_like ? "serial_scan_longest_after_all_menu_like" : "serial_scan_non_loop_longest";
    plan.playlist = best;
    plan.info = info;
    // Here the count is that of distinct playlist files, not of titles in libbluray's list.
    plan.title_count = n;
    plan.best_playlist = best;
    plan.best_duration = ctx->title_duration;
    plan.menu_loop_count = loops;
    plan.all_menu_like = all_menu_like;
    bluray_emit_title_plan_selected_diagnostic(d, ctx, plan);
    if (info) bd_free_title_info(info);
    OVRA_LOG(kInfo, kTagBluray, "libbluray(stream): selected playlist=%05u duration=%.2fs size=%.1f GB", best,
             ctx->title_duration, gigabytes(ctx->title_size));
    return 1;
}

}  // namespace ovra::media::bluray
