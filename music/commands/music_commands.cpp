#include "music/commands/music_commands.h"

#include "app/data_folder.h"
#include "common/text/white_space.h"
#include "music/commands/lyric_cover_commands.h"
#include "music/library_commands.h"
#include "music/rename.h"
#include "music/scan.h"
#include "music/stream_url.h"

namespace ovidra::music {
namespace {

using app::CommandCall;
using app::CommandOutcome;

template <class T>
CommandOutcome answer(const Result<T>& result) {
  if (const auto* error = error_of(result)) return *error;
  const T& value = std::get<T>(result);
  if constexpr (std::is_same_v<T, json::Value>) {
    return value;
  } else if constexpr (requires { list_json(value); }) {
    return list_json(value);
  } else {
    return to_json(value);
  }
}

CommandOutcome answer(const Status& status) {
  if (status) return *status;
  return json::Value(nullptr);
}

// Clears the scan flags however the scan ends, an exception included.
struct ScanFlagsRelease {
  app::RuntimeState& state;
  ~ScanFlagsRelease() {
    state.music_job_cancel.clear();
    state.music_scan_running.clear();
  }
};

Result<MusicScanSummary> scan_from(const ScanContext& context, const std::optional<std::string>& filter,
                                   bool resume_checkpoint_filter) {
  if (!resume_checkpoint_filter) return scan_library(context, filter);
  auto checkpoint = read_scan_checkpoint(context.data_folder);
  if (const auto* error = error_of(checkpoint)) return *error;
  const auto& found = std::get<std::optional<MusicScanCheckpoint>>(checkpoint);
  return scan_library(context, found ? found->source_filter : std::nullopt);
}

CommandOutcome run_scan(const CommandCall& call, const std::optional<std::string>& filter,
                        bool resume_checkpoint_filter) {
  auto& state = call.program.state;
  if (state.music_scan_running.exchange(true)) return music_error("music_scan_busy", "音乐库扫描正在进行中", true);
  ScanFlagsRelease release{state};
  state.music_job_cancel.clear();
  const ScanContext context{app::app_data_dir(), call.program.events, state.music_job_cancel, state.cloud115.get()};
  return answer(scan_from(context, filter, resume_checkpoint_filter));
}

void register_folders_and_scans(app::CommandBodies& bodies, const runtime::Clock& clock) {
  bodies.bind("music_get_library", [](const CommandCall&) { return answer(load_library_state(app::app_data_dir())); });
  bodies.bind("music_add_folder", [&clock](const CommandCall& call) {
    const auto cid = call.args.required<std::string>("cid");
    const auto label = call.args.required<std::string>("label");
    return answer(add_cloud_folder(app::app_data_dir(), cid, label, clock));
  });
  bodies.bind("music_add_local_folder", [&clock](const CommandCall& call) {
    const auto path = call.args.required<std::string>("path");
    const auto label = call.args.required<std::string>("label");
    return answer(add_local_folder(app::app_data_dir(), path, label, clock));
  });
  bodies.bind("music_remove_folder", [](const CommandCall& call) {
    const auto cid = call.args.required<std::string>("cid");
    return answer(remove_folder(app::app_data_dir(), cid));
  });
  bodies.bind("music_scan", [](const CommandCall& call) { return run_scan(call, std::nullopt, true); });
  bodies.bind("music_scan_source", [](const CommandCall& call) {
    const auto source = call.args.required<std::string>("sourceId");
    return run_scan(call, std::string(text::trim(source)), false);
  });
  bodies.bind("music_cancel_job", [](const CommandCall& call) {
    call.program.state.music_job_cancel.set();
    return CommandOutcome(json::Value(nullptr));
  });
  bodies.bind("music_cancel_scan", [](const CommandCall& call) {
    call.program.state.music_job_cancel.set();
    return answer(clear_scan_checkpoint(app::app_data_dir()));
  });
}

void register_listings(app::CommandBodies& bodies) {
  bodies.bind("music_get_snapshot", [](const CommandCall&) { return answer(snapshot(app::app_data_dir())); });
  bodies.bind("music_list_tracks", [](const CommandCall& call) {
    const auto limit = call.args.optional<std::uint64_t>("limit");
    const auto offset = call.args.optional<std::uint64_t>("offset");
    const auto search = call.args.optional<std::string>("search");
    return answer(list_tracks(app::app_data_dir(), limit, offset, search));
  });
  bodies.bind("music_count_tracks", [](const CommandCall&) -> CommandOutcome {
    const auto tracks = read_tracks(app::app_data_dir());
    if (const auto* error = error_of(tracks)) return *error;
    return json::Value(std::get<std::vector<TrackRow>>(tracks).size());
  });
  bodies.bind("music_tracks_by_ids", [](const CommandCall& call) {
    const auto ids = call.args.required<std::vector<std::string>>("fileIds");
    return answer(tracks_by_ids(app::app_data_dir(), ids));
  });
  bodies.bind("music_list_albums", [](const CommandCall&) { return answer(list_albums(app::app_data_dir())); });
  bodies.bind("music_list_artists", [](const CommandCall&) { return answer(list_artists(app::app_data_dir())); });
  bodies.bind("music_album_tracks", [](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    return answer(list_album_tracks(app::app_data_dir(), id));
  });
  bodies.bind("music_artist_tracks", [](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("artistId");
    return answer(tracks_for_artist(app::app_data_dir(), id));
  });
  bodies.bind("music_artist_albums", [](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("artistId");
    return answer(list_artist_albums(app::app_data_dir(), id));
  });
  bodies.bind("music_list_unmatched", [](const CommandCall&) { return answer(list_unmatched(app::app_data_dir())); });
}

void register_featured_and_edits(app::CommandBodies& bodies) {
  bodies.bind("music_get_featured", [](const CommandCall&) { return answer(load_featured_view(app::app_data_dir())); });
  bodies.bind("music_set_featured_track", [](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    const auto featured = call.args.required<bool>("featured");
    return answer(set_featured_track(app::app_data_dir(), id, featured));
  });
  bodies.bind("music_set_featured_album", [](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    const auto featured = call.args.required<bool>("featured");
    return answer(set_featured_album(app::app_data_dir(), id, featured));
  });
  bodies.bind("music_reorder", [](const CommandCall& call) {
    const auto kind = call.args.required<std::string>("kind");
    const auto item = call.args.required<std::string>("itemId");
    const auto before = call.args.optional<std::string>("beforeId");
    return answer(reorder(app::app_data_dir(), kind, item, before));
  });
  bodies.bind("music_update_track", [](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    const auto title = call.args.required<std::string>("title");
    const auto artist = call.args.required<std::string>("artist");
    const auto album = call.args.required<std::string>("album");
    return answer(update_track_fields(app::app_data_dir(), id, title, artist, album));
  });
  bodies.bind("music_remove_track", [](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    return answer(remove_track(app::app_data_dir(), id));
  });
  bodies.bind("music_report_play", [](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    call.args.required<std::uint64_t>("positionMs");
    return answer(report_play(app::app_data_dir(), id));
  });
  bodies.bind("music_update_duration", [](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    const auto duration = call.args.required<std::uint64_t>("durationMs");
    return answer(update_duration(app::app_data_dir(), id, duration));
  });
}

void register_renames(app::CommandBodies& bodies) {
  bodies.bind("music_rename_track", [](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    const auto name = call.args.required<std::string>("newName");
    return answer(rename_track(app::app_data_dir(), call.program.state.cloud115.get(), id, name));
  });
  bodies.bind("music_rename_album", [](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    const auto name = call.args.required<std::string>("newName");
    return answer(rename_album(app::app_data_dir(), call.program.state.cloud115.get(), id, name));
  });
  bodies.bind("music_stream_url", [](const CommandCall& call) -> CommandOutcome {
    const auto pick_code = call.args.required<std::string>("pickCode");
    const auto file_name = call.args.required<std::string>("fileName");
    auto url = stream_url(call.program.state.cloud115.get(), pick_code, file_name);
    if (const auto* error = error_of(url)) return *error;
    return json::Value(std::get<std::string>(std::move(url)));
  });
}

}  // namespace

void register_music_commands(app::CommandBodies& bodies, const runtime::Clock& clock) {
  register_folders_and_scans(bodies, clock);
  register_listings(bodies);
  register_featured_and_edits(bodies);
  register_renames(bodies);
  register_lyric_cover_commands(bodies);
}

}  // namespace ovidra::music
