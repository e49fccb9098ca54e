// The exported external subtitle calls and the asset table of a player.
#include "core/engine/external_subtitle.h"

#include <mutex>

#include "core/engine/callback_registry.h"
#include "core/engine/decoding/lane_host.h"
#include "core/engine/decoding/player_track_host.h"
#include "core/engine/decoding/track_media_info.h"
#include "core/engine/decoding/track_selection.h"
#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

int32_t embedded_subtitle_count(const AVFormatContext* container) {
    int32_t count = 0;
    for (unsigned i = 0; container && i < container->nb_streams; ++i) {
        if (container->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) ++count;
    }
    return count;
}

// What a load notes of the medium before it reads the file without any player lock.
struct MediumMark {
    int64_t source_id = 0;
};

// Inside a media operation: the medium open and unchanged since `mark`.
bool begin_on_medium(decoding::PlayerTrackHost& host, const OvraPlayer* player, const MediumMark* mark) {
    if (!host.begin_media_operation()) return false;
    if (!mark || player->source_id.load() == mark->source_id) return true;
    host.end_media_operation();
    return false;
}

const ExternalSubtitleAsset* find_asset_locked(const ExternalSubtitleTable& table, int32_t id) {
    for (const auto& asset : table.assets) {
        if (asset.id == id) return &asset;
    }
    return nullptr;
}

// 0 with the id, or OVRA_ERR_UNSUPPORTED when the table or the track list is full.
int32_t insert_asset(ExternalSubtitleTable& table, ExternalSubtitleAsset asset, int32_t embedded, int32_t* id,
                     int32_t* track) {
    Lock lock(table.lock);
    const auto count = static_cast<int32_t>(table.assets.size());
    if (count >= kMaxExternalSubtitles || embedded + count >= kMaxSubtitleTracks) return OVRA_ERR_UNSUPPORTED;
    asset.id = table.next_id;
    table.next_id = (asset.id > 0 ? asset.id : 0) + 1;
    *id = asset.id;
    *track = embedded + count;
    table.assets.push_back(std::move(asset));
    return 0;
}

void deliver_cues(OvraPlayer* player, const std::vector<ExternalSubtitleCue>& cues, int32_t track) {
    const int32_t generation = static_cast<int32_t>(decoding::host_generation(player->seek_epoch.load()));
    for (const auto& cue : cues) {
        if (player->abort_requested.load()) return;
        FfiSubtitleEvent event{};
        event.start = cue.start;
        event.end = cue.end;
        event.track_index = track;
        event.seek_generation = generation;
        event.text = cue.text.empty() ? nullptr : cue.text.c_str();
        player->lanes.host.deliver_subtitle(event);
    }
}

}  // namespace

void clear_external_subtitles(ExternalSubtitleTable& table) {
    Lock lock(table.lock);
    table.assets.clear();
    table.next_id = 1;
    table.selected_id = -1;
}

void clear_external_subtitle_selection(ExternalSubtitleTable& table) {
    Lock lock(table.lock);
    table.selected_id = -1;
}

int32_t selected_external_subtitle_track(ExternalSubtitleTable& table, const AVFormatContext* container) {
    Lock lock(table.lock);
    for (std::size_t slot = 0; slot < table.assets.size(); ++slot) {
        if (table.assets[slot].id == table.selected_id)
            return embedded_subtitle_count(container) + static_cast<int32_t>(slot);
    }
    return -1;
}

}  // namespace ovra::engine

using ovra::engine::CallbackOperation;

extern "C" {

int32_t ovra_load_external_subtitle(OvraPlayer* player, const char* source, const char* language, const char* title,
                                    int32_t* asset_id) {
    if (!player || !source || !*source || !asset_id) return OVRA_ERR_INVALID;
    CallbackOperation operation(player);
    if (!operation.admitted()) return OVRA_ERR_INVALID;
    ovra::decoding::PlayerTrackHost host(player);
    if (!ovra::engine::begin_on_medium(host, player, nullptr)) return OVRA_ERR_INVALID;
    const ovra::engine::MediumMark mark{player->source_id.load()};
    const int32_t embedded = ovra::engine::embedded_subtitle_count(host.container());
    host.end_media_operation();

    ovra::engine::ExternalSubtitleAsset asset;
    const int32_t read = ovra::engine::read_external_subtitle(source, language, title, asset);
    if (read != 0) return read;
    if (!ovra::engine::begin_on_medium(host, player, &mark)) return OVRA_ERR_INVALID;
    const auto cues = static_cast<int32_t>(asset.cues.size());
    const std::string label = asset.language + " " + asset.title;
    int32_t id = 0;
    int32_t track = 0;
    const int32_t inserted =
        ovra::engine::insert_asset(player->external_subtitles, std::move(asset), embedded, &id, &track);
    host.end_media_operation();
    if (inserted != 0) return inserted;
    *asset_id = id;
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "external subtitle loaded: asset_id=%d track=%d cues=%d label=%s", id, track,
             cues, label.c_str());
    return OVRA_OK;
}

int32_t ovra_select_external_subtitle(OvraPlayer* player, int32_t asset_id) {
    if (!player || asset_id < 1) return OVRA_ERR_INVALID;
    CallbackOperation operation(player);
    if (!operation.admitted()) return OVRA_ERR_INVALID;
    ovra::decoding::PlayerTrackHost host(player);
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(player->external_subtitles.lock);
        if (!ovra::engine::find_asset_locked(player->external_subtitles, asset_id)) return OVRA_ERR_INVALID;
    }
    // The embedded path goes off first; that also forgets any earlier asset selection.
    if (ovra::decoding::select_subtitle_track(host, -1) != 0) return OVRA_ERR_INVALID;
    if (!ovra::engine::begin_on_medium(host, player, nullptr)) return OVRA_ERR_INVALID;
    const int32_t embedded = ovra::engine::embedded_subtitle_count(host.container());
    std::vector<ovra::engine::ExternalSubtitleCue> cues;
    int32_t track = -1;
    {
        auto& table = player->external_subtitles;
        std::lock_guard<ovra::engine::RankedMutex> lock(table.lock);
        for (std::size_t slot = 0; slot < table.assets.size(); ++slot) {
            if (table.assets[slot].id != asset_id) continue;
            track = embedded + static_cast<int32_t>(slot);
            cues = table.assets[slot].cues;
            table.selected_id = asset_id;
        }
    }
    if (track < 0) {
        host.end_media_operation();
        return OVRA_ERR_INVALID;  // unloaded meanwhile
    }
    host.edit_media_info([&](FfiMediaInfo& info) {
        info.subtitleSelectedIndex = track;
        info.subtitleSelectionStatus = ovra::decoding::kSelectedByHost;
    });
    host.end_media_operation();
    host.notify_media_info();
    ovra::engine::deliver_cues(player, cues, track);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "external subtitle selected: asset_id=%d track=%d", asset_id, track);
    return OVRA_OK;
}

}  // extern "C"
