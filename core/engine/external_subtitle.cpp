// The exported external subtitle calls and the asset table of a player.
#include "core/engine/external_subtitle.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/engine/callback_registry.h"
#include "core/engine/decoding/lane_host.h"
#include "core/engine/decoding/player_track_host.h"
#include "core/engine/decoding/track_media_info.h"
#include "core/engine/decoding/track_selection.h"
#include "core/engine/player.h"
#include "core/media/log.h"
#include "core/media/track_identity.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// What a load notes of the medium before it reads the file without any player lock.
struct MediumMark {
    int64_t source_id = 0;
};

// Inside a media operation: the medium open and unchanged since `mark`.
bool begin_on_medium(decoding::PlayerTrackHost& host, const OvraPlayer* player, const MediumMark* mark) {
    // A false result leaves no operation open, whichever check failed; after true the caller must
    // end it on each path.
    if (!host.begin_media_operation()) return false;
    // Without a mark, whatever medium is open will do. With one, a differing source_id means
    // another medium was opened since, and the work based on the old one must be dropped.
    if (!mark || player->source_id.load() == mark->source_id) return true;
    host.end_media_operation();
    return false;
}

// 0 with the id, or OVRA_ERR_UNSUPPORTED when the table or the track list is full.
int32_t insert_asset(ExternalSubtitleTable& table, ExternalSubtitleAsset asset, int32_t embedded, int32_t* id,
                     int32_t* track) {
    Lock lock(table.lock);
    const auto count = static_cast<int32_t>(table.assets.size());
    // Two limits apply: 16 assets, and 64 subtitle tracks together with the embedded ones. With 61
    // embedded streams the fourth asset is refused, since 61 + 3 is already 64.
    if (count >= kMaxExternalSubtitles || embedded + count >= kMaxSubtitleTracks) return OVRA_ERR_UNSUPPORTED;
    asset.id = table.next_id;
    // Ids count up and are not given back by an unload, so an id held by the host does not come to
    // name a later asset until the table is cleared.
    table.next_id = (asset.id > 0 ? asset.id : 0) + 1;
    *id = asset.id;
    *track = embedded + count;
    // The id and track were taken before the append: with 2 embedded streams and 1 asset present,
    // the new asset gets track 3, counted from 0.
    table.assets.push_back(std::move(asset));
    return 0;
}

// The slot of an asset id, or -1.
int32_t slot_of_locked(const ExternalSubtitleTable& table, int32_t id) {
    // Ids and slots drift apart once an asset is unloaded, so the slot has to be searched for and
    // is valid only while the lock is held.
    for (std::size_t slot = 0; slot < table.assets.size(); ++slot) {
        if (table.assets[slot].id == id) return static_cast<int32_t>(slot);
    }
    return -1;
}

// The event borrows the cue's text and pixels, so the cue must outlive it and stay unchanged. A
// clear cue sets neither pointer.
FfiSubtitleEvent cue_event(const ExternalSubtitleCue& cue, int32_t track, uint64_t generation) {
    FfiSubtitleEvent event{};
    event.start = cue.start;
    event.end = cue.end;
    event.track_index = track;
    event.seek_generation = generation;
    if (cue.kind == CueKind::kText) event.text = cue.text.c_str();
    if (cue.kind == CueKind::kBitmap) {
        event.bitmap = cue.bitmap.data();
        event.bitmap_width = cue.width;
        event.bitmap_height = cue.height;
        event.bitmap_x = cue.x;
        event.bitmap_y = cue.y;
    }
    // Bitmap and clear cues carry the frame size their positions refer to; text cues leave it at
    // 0.
    if (cue.kind != CueKind::kText) {
        event.video_width = cue.video_width;
        event.video_height = cue.video_height;
    }
    return event;
}

void deliver_cues(OvraPlayer* player, const std::vector<ExternalSubtitleCue>& cues, int32_t track) {
    // Read once, so all cues of this call carry the same generation even if a seek happens
    // halfway.
    const uint64_t generation = decoding::host_generation(static_cast<uint64_t>(player->seek_epoch.load()));
    for (const auto& cue : cues) {
        // Checked before each cue, because a long file can mean thousands of host calls and an
        // abort should not wait for them.
        if (player->abort_requested.load()) return;
        player->lanes.host.deliver_subtitle(cue_event(cue, track, generation));
    }
}

void copy_text(char* out, size_t capacity, const std::string& text) {
    // Capacity must be at least 1, or the subtraction wraps. With a capacity of 32, a text of 40
    // bytes is cut to 31 and the terminator goes to out[31].
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

FfiSubtitleTrackInfo track_entry(const ExternalSubtitleAsset& asset, int32_t track, bool selected) {
    FfiSubtitleTrackInfo entry{};
    copy_text(entry.title, sizeof entry.title, asset.title);
    copy_text(entry.language, sizeof entry.language, asset.language);
    entry.codecId = static_cast<int32_t>(asset.codec_id);
    entry.bitmap = asset.bitmap_only() ? 1 : 0;
    entry.index = track;
    // Negative and built from the id: asset 1 gives -100001, which cannot collide with an embedded
    // stream index.
    entry.streamIndex = asset.stream_index();
    entry.stableTrackId = asset.stream_index();
    // Hashes the strings as copied into the entry, after any shortening, so the hash fits what the
    // host reads there.
    entry.stableTrackHash = media::stable_track_hash(entry.stableTrackId, entry.codecId, entry.language, entry.title);
    entry.selected = selected ? 1 : 0;
    entry.autoSelectRank = -1;
    entry.autoSelectLanguageTier = ovra_subtitle_business_priority_tier(
        ovra_subtitle_business_priority_rank(asset.language.c_str(), asset.title.c_str()));
    // The cue count serves as the score, clamped so that the cast cannot overflow.
    entry.autoSelectScore = static_cast<int32_t>(std::min<std::size_t>(asset.cues.size(), INT32_MAX));
    return entry;
}

}  // namespace

void clear_external_subtitles(ExternalSubtitleTable& table) {
    Lock lock(table.lock);
    table.assets.clear();
    // Ids start over, so an id is meaningful only until the next clear.
    table.next_id = 1;
    // Ids are positive, so -1 matches no asset.
    table.selected_id = -1;
}

void clear_external_subtitle_selection(ExternalSubtitleTable& table) {
    Lock lock(table.lock);
    table.selected_id = -1;
}

bool ExternalSubtitleAsset::bitmap_only() const {
    // Clear cues count for neither side: a file of bitmaps and clears is a bitmap track, while a
    // single text cue makes it a text track.
    const auto kind_count = [this](CueKind kind) {
        return std::count_if(cues.begin(), cues.end(), [kind](const ExternalSubtitleCue& c) { return c.kind == kind; });
    };
    return kind_count(CueKind::kBitmap) > 0 && kind_count(CueKind::kText) == 0;
}

int32_t embedded_subtitle_count(const AVFormatContext* container) {
    int32_t count = 0;
    // The container is tested in the loop condition, so a null one gives 0.
    for (unsigned i = 0; container && i < container->nb_streams; ++i) {
        if (container->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) ++count;
    }
    return count;
}

std::vector<FfiSubtitleTrackInfo> external_subtitle_entries(ExternalSubtitleTable& table,
                                                            const AVFormatContext* container) {
    const int32_t embedded = embedded_subtitle_count(container);
    std::vector<FfiSubtitleTrackInfo> entries;
    Lock lock(table.lock);
    for (std::size_t slot = 0; slot < table.assets.size(); ++slot) {
        const ExternalSubtitleAsset& asset = table.assets[slot];
        // Selection is compared by id, not by slot, so it survives the shift when an earlier asset
        // is unloaded. The index is not limited here; the merge into the media information
        // renumbers and limits it.
        entries.push_back(track_entry(asset, embedded + static_cast<int32_t>(slot), asset.id == table.selected_id));
    }
    return entries;
}

void apply_external_subtitle_entries(FfiMediaInfo& info, const std::vector<FfiSubtitleTrackInfo>& entries,
                                     const AVFormatContext* container) {
    const int32_t embedded = embedded_subtitle_count(container);
    if (entries.empty()) {
        info.subtitleTrackCount = embedded;  // as the open counted them (the last asset may just have gone)
        return;
    }
    // With 62 embedded streams and 3 entries, the entries go to slots 62 and 63, the third is
    // dropped and the count becomes 64. With 64 or more embedded streams none fits.
    int32_t next = std::min(embedded, kMaxSubtitleTracks);
    for (const FfiSubtitleTrackInfo& entry : entries) {
        if (next >= kMaxSubtitleTracks) break;
        info.subtitleTracks[next] = entry;
        info.subtitleTracks[next].index = next;
        // Written only for a selected entry, so an embedded selection already in the record is
        // left as it is.
        if (entry.selected) info.subtitleSelectedIndex = next;
        ++next;
    }
    info.subtitleTrackCount = next;
}

int32_t external_subtitle_at_track(OvraPlayer* player, int32_t track) {
    if (!player || track < 0) return 0;
    CallbackOperation operation(player);
    if (!operation.admitted()) return 0;
    decoding::PlayerTrackHost host(player);
    if (!begin_on_medium(host, player, nullptr)) return 0;
    // With 2 embedded streams, track 3 is slot 1, while track 1 gives -1 and is rejected below as
    // an embedded track.
    const int32_t slot = track - embedded_subtitle_count(host.container());
    int32_t id = 0;
    {
        Lock lock(player->external_subtitles.lock);
        const auto& assets = player->external_subtitles.assets;
        if (slot >= 0 && slot < static_cast<int32_t>(assets.size())) id = assets[static_cast<std::size_t>(slot)].id;
    }
    host.end_media_operation();
    return id;
}

}  // namespace ovra::engine

using ovra::engine::CallbackOperation;

extern "C" {

// Works in two media operations with the file read between them: the first notes the medium, the
// second inserts only if that medium is still open. The asset id is written on success only.
int32_t ovra_load_external_subtitle(OvraPlayer* player, const char* source, const char* language, const char* title,
                                    int32_t* asset_id) {
    if (!player || !source || !*source || !asset_id) return OVRA_ERR_INVALID;
    CallbackOperation operation(player);
    if (!operation.admitted()) return OVRA_ERR_INVALID;
    ovra::decoding::PlayerTrackHost host(player);
    if (!ovra::engine::begin_on_medium(host, player, nullptr)) return OVRA_ERR_INVALID;
    const ovra::engine::MediumMark mark{player->source_id.load()};
    // Still right at the insert, because the second operation refuses a changed source.
    const int32_t embedded = ovra::engine::embedded_subtitle_count(host.container());
    ovra::engine::VideoSize video;
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(player->media_info_lock);
        video = {player->media_info.width, player->media_info.height};
    }
    // Ended before the read, which can take long, so that other media operations need not wait for
    // the file.
    host.end_media_operation();

    ovra::engine::ExternalSubtitleAsset asset;
    const int32_t read = ovra::engine::read_external_subtitle(source, language, title, video, asset);
    if (read != 0) return read;
    if (!ovra::engine::begin_on_medium(host, player, &mark)) return OVRA_ERR_INVALID;
    // The counts here and the strings below are taken for the log before the asset is moved into
    // the table; afterwards it is empty or unspecified.
    const auto cues = static_cast<int32_t>(asset.cues.size());
    const auto count_of = [&asset](ovra::engine::CueKind kind) {
        return static_cast<int32_t>(
            std::count_if(asset.cues.begin(), asset.cues.end(), [kind](const auto& c) { return c.kind == kind; }));
    };
    const int32_t texts = count_of(ovra::engine::CueKind::kText);
    const int32_t bitmaps = count_of(ovra::engine::CueKind::kBitmap);
    const int32_t rank = ovra_subtitle_business_priority_rank(asset.language.c_str(), asset.title.c_str());
    const std::string asset_language = asset.language;
    const std::string asset_title = asset.title;
    const std::string asset_source = asset.source;
    int32_t id = 0;
    int32_t track = 0;
    const int32_t inserted =
        ovra::engine::insert_asset(player->external_subtitles, std::move(asset), embedded, &id, &track);
    // Ended before the result is looked at, so a full table does not leave the operation open.
    host.end_media_operation();
    if (inserted != 0) return inserted;
    *asset_id = id;
    // The host is told after the operation has ended and the id is written, so its callback does
    // not run inside the operation.
    host.notify_media_info();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "external subtitle loaded: asset_id=%d track=%d lang=%s title=%s cues=%d text=%d bitmap=%d "
             "business_rank=%d source=%s",
             id, track, asset_language.c_str(), asset_title.c_str(), cues, texts, bitmaps, rank, asset_source.c_str());
    return OVRA_OK;
}

int32_t ovra_select_external_subtitle(OvraPlayer* player, int32_t asset_id) {
    if (!player || asset_id < 1) return OVRA_ERR_INVALID;
    CallbackOperation operation(player);
    if (!operation.admitted()) return OVRA_ERR_INVALID;
    ovra::decoding::PlayerTrackHost host(player);
    auto& table = player->external_subtitles;
    if (!ovra::engine::begin_on_medium(host, player, nullptr)) return OVRA_ERR_INVALID;
    bool loaded = false;
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(table.lock);
        // Checked before anything is switched off: an unknown id must leave the current subtitle
        // selection as it was.
        loaded = ovra::engine::slot_of_locked(table, asset_id) >= 0;
    }
    if (!loaded) {
        host.end_media_operation();
        return OVRA_ERR_INVALID;
    }
    // The embedded path goes off first (that also forgets any earlier asset selection), inside the
    // same operation and unannounced: the host hears of the selection once, with the asset's track.
    ovra::decoding::close_embedded_subtitle_path(host);
    const int32_t embedded = ovra::engine::embedded_subtitle_count(host.container());
    std::vector<ovra::engine::ExternalSubtitleCue> cues;
    int32_t track = -1;
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(table.lock);
        // Looked up again because the table lock was dropped while the embedded path closed; the
        // media operation stays open across both lookups.
        const int32_t slot = ovra::engine::slot_of_locked(table, asset_id);
        track = embedded + slot;
        // Copied so that the delivery below can run host callbacks without the table lock and does
        // not depend on the asset staying loaded.
        cues = table.assets[static_cast<std::size_t>(slot)].cues;
        table.selected_id = asset_id;
    }
    host.edit_media_info([&](FfiMediaInfo& info) {
        info.subtitleSelectedIndex = track;
        info.subtitleSelectionStatus = ovra::decoding::kSelectedByHost;
    });
    host.end_media_operation();
    host.notify_media_info();
    // Cues follow the media information notice, so the host has been told of the track before its
    // first cue arrives.
    ovra::engine::deliver_cues(player, cues, track);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "external subtitle selected: asset_id=%d track=%d", asset_id, track);
    return OVRA_OK;
}

int32_t ovra_unload_external_subtitle(OvraPlayer* player, int32_t asset_id) {
    if (!player || asset_id < 1) return OVRA_ERR_INVALID;
    CallbackOperation operation(player);
    if (!operation.admitted()) return OVRA_ERR_INVALID;
    ovra::decoding::PlayerTrackHost host(player);
    if (!ovra::engine::begin_on_medium(host, player, nullptr)) return OVRA_ERR_INVALID;
    auto& table = player->external_subtitles;
    bool found = false;
    bool was_selected = false;
    ovra::engine::ExternalSubtitleAsset unloaded;  // freed after the lock
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(table.lock);
        const int32_t slot = ovra::engine::slot_of_locked(table, asset_id);
        if (slot >= 0) {
            found = true;
            unloaded = std::move(table.assets[static_cast<std::size_t>(slot)]);
            // Later assets move down one slot and so one track: with 2 embedded streams and assets
            // 1, 2 and 3 on tracks 2 to 4, unloading asset 1 puts assets 2 and 3 on tracks 2 and
            // 3.
            table.assets.erase(table.assets.begin() + slot);
            was_selected = table.selected_id == asset_id;
            if (was_selected) table.selected_id = -1;
        }
    }
    if (!found) {
        host.end_media_operation();
        return OVRA_ERR_INVALID;
    }
    // Another track's selection is left alone. If this asset was the selected one, subtitles end
    // up off; the embedded path is not switched back on.
    if (was_selected) {
        host.edit_media_info([](FfiMediaInfo& info) {
            info.subtitleSelectedIndex = -1;
            info.subtitleSelectionStatus = ovra::decoding::kSelectionDisabled;
        });
    }
    host.end_media_operation();
    // Sent even when the asset was not selected, since the track list and its indexes have
    // changed.
    host.notify_media_info();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "external subtitle unloaded: asset_id=%d selected=%d", asset_id,
             was_selected ? 1 : 0);
    return OVRA_OK;
}

int32_t ovra_is_external_subtitle_track(OvraPlayer* player, int32_t track) {
    // Asset ids are positive, so 0 covers an embedded track, an unknown index, a null player and
    // no open medium alike.
    return ovra::engine::external_subtitle_at_track(player, track) > 0 ? 1 : 0;
}

}  // extern "C"
