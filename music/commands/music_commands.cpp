/*
 * Binds the music library's commands to handlers and runs the scans under a guard that admits one
 * at a time. A handler reads its arguments, calls a library function and passes the result to
 * answer, which turns an error, a value or a bare status into a CommandOutcome. Both scan commands
 * meet in run_scan, which claims the running flag, resets the cancel flag, and lets scan_from
 * decide which source to scan. The cancel commands reach a running job through the shared cancel
 * flag alone. The lyric and picture commands are added by their own registration function.
 */
#include "music/commands/music_commands.h"

#include <filesystem>

#include "common/text/white_space.h"
#include "music/commands/lyric_cover_commands.h"
#include "music/library_commands.h"
#include "music/rename.h"
#include "music/scan.h"
#include "music/stream_url.h"

namespace ovidra::music {
namespace {

using cloud115::Cloud115State;
using command::CommandCall;
using command::CommandOutcome;
using CloudSlot = std::shared_ptr<Cloud115State>;

// The form is picked at compile time: ready JSON passes through unchanged, then list_json is used
// where an overload accepts the type, then to_json. There is no branch for plain strings or
// numbers, so handlers with such results wrap them in json::Value themselves.
template <class T>
CommandOutcome answer(const Outcome<T>& result) {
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

// A Status that tests true holds an error, so true means failure here. Success has no value to
// send and answers null.
CommandOutcome answer(const Status& status) {
  if (status) return *status;
  return json::Value(nullptr);
}

// Clears the scan flags however the scan ends, an exception included.
struct ScanFlagsRelease {
  MusicState& state;
  ~ScanFlagsRelease() {
    // The cancel flag is cleared while the running flag is still set. In the opposite order a new
    // scan could start between the two lines, and a cancel request meant for it would be wiped
    // out.
    state.job_cancel.clear();
    state.scan_running.clear();
  }
};

// With resume_checkpoint_filter set, the filter argument is ignored and the saved checkpoint
// supplies it: a checkpoint limited to source \"A\" scans \"A\" again, while a checkpoint without
// a filter, or no checkpoint at all, scans unfiltered.
Outcome<MusicScanSummary> scan_from(const ScanContext& context, const std::optional<std::string>& filter,
                                    bool resume_checkpoint_filter) {
  if (!resume_checkpoint_filter) return scan_library(context, filter);
  auto checkpoint = read_scan_checkpoint(context.data_folder);
  // A checkpoint that cannot be read ends the command with that error before scanning starts. That
  // differs from a successful read that finds none, which gives an empty optional.
  if (const auto* error = error_of(checkpoint)) return *error;
  const auto& found = std::get<std::optional<MusicScanCheckpoint>>(checkpoint);
  return scan_library(context, found ? found->source_filter : std::nullopt);
}

CommandOutcome run_scan(const CommandCall& call, MusicState& state, Cloud115State* cloud,
                        const std::filesystem::path& data_folder, const std::optional<std::string>& filter,
                        bool resume_checkpoint_filter) {
  // exchange returns the previous value, so of two simultaneous calls just one sees false and goes
  // on. A separate test and set would let both through.
  if (state.scan_running.exchange(true)) return music_error("music_scan_busy", "音乐库扫描正在进行中", true);
  // Created after the flag is won, never before: otherwise a refused call would clear the flags of
  // the scan that is still running. Its destructor runs after the return value is built, so the
  // scan counts as running until its answer is ready.
  ScanFlagsRelease release{state};
  // Drops a cancel request made while no scan was running, which would otherwise stop this one at
  // once.
  state.job_cancel.clear();
  const ScanContext context{data_folder, call.program.events, state.job_cancel, cloud};
  return answer(scan_from(context, filter, resume_checkpoint_filter));
}

// The cloud slot is captured by reference and read on every call, so a handler sees what the slot
// holds at that moment, not at registration. The raw pointer taken from it does not keep the cloud
// state alive; the slot must hold it until the command is done.
void register_folders_and_scans(command::CommandBodies& bodies, MusicState& state, const CloudSlot& cloud,
                                const std::filesystem::path& data_folder, const runtime::Clock& clock) {
  bodies.bind("music_get_library",
              [data_folder](const CommandCall&) { return answer(load_library_state(data_folder)); });
  bodies.bind("music_add_folder", [data_folder, &clock](const CommandCall& call) {
    const auto cid = call.args.required<std::string>("cid");
    const auto label = call.args.required<std::string>("label");
    return answer(add_cloud_folder(data_folder, cid, label, clock));
  });
  bodies.bind("music_add_local_folder", [data_folder, &clock](const CommandCall& call) {
    const auto path = call.args.required<std::string>("path");
    const auto label = call.args.required<std::string>("label");
    return answer(add_local_folder(data_folder, path, label, clock));
  });
  bodies.bind("music_remove_folder", [data_folder](const CommandCall& call) {
    const auto cid = call.args.required<std::string>("cid");
    return answer(remove_folder(data_folder, cid));
  });
  bodies.bind("music_scan", [&state, &cloud, data_folder](const CommandCall& call) {
    // The true asks scan_from to take its filter from the checkpoint, so the empty filter passed
    // here is not used.
    return run_scan(call, state, cloud.get(), data_folder, std::nullopt, true);
  });
  bodies.bind("music_scan_source", [&state, &cloud, data_folder](const CommandCall& call) {
    const auto source = call.args.required<std::string>("sourceId");
    // An explicit source wins over the checkpoint, which is not consulted. Blank text gives a
    // filter holding an empty string, which is not the same as no filter.
    return run_scan(call, state, cloud.get(), data_folder, std::string(text::trim(source)), false);
  });
  bodies.bind("music_cancel_job", [&state](const CommandCall&) {
    // This only raises the flag and answers at once; the job itself may still be running when the
    // page gets the reply.
    state.job_cancel.set();
    return CommandOutcome(json::Value(nullptr));
  });
  bodies.bind("music_cancel_scan", [&state, data_folder](const CommandCall&) {
    state.job_cancel.set();
    // Unlike music_cancel_job, this also removes the checkpoint, so a later music_scan finds no
    // saved filter to resume. If the removal fails, the command answers the error although the
    // cancel flag is already set.
    return answer(clear_scan_checkpoint(data_folder));
  });
}

void register_listings(command::CommandBodies& bodies, const std::filesystem::path& data_folder) {
  bodies.bind("music_get_snapshot", [data_folder](const CommandCall&) { return answer(snapshot(data_folder)); });
  bodies.bind("music_list_tracks", [data_folder](const CommandCall& call) {
    // Absent paging and search values are passed on as empty optionals, so any defaults are left
    // to list_tracks.
    const auto limit = call.args.optional<std::uint64_t>("limit");
    const auto offset = call.args.optional<std::uint64_t>("offset");
    const auto search = call.args.optional<std::string>("search");
    return answer(list_tracks(data_folder, limit, offset, search));
  });
  // Reads all track rows just to count them, so the cost grows with the library. The return type
  // is spelled out because the error and the number are different types.
  bodies.bind("music_count_tracks", [data_folder](const CommandCall&) -> CommandOutcome {
    const auto tracks = read_tracks(data_folder);
    if (const auto* error = error_of(tracks)) return *error;
    return json::Value(std::get<std::vector<TrackRow>>(tracks).size());
  });
  bodies.bind("music_tracks_by_ids", [data_folder](const CommandCall& call) {
    const auto ids = call.args.required<std::vector<std::string>>("fileIds");
    return answer(tracks_by_ids(data_folder, ids));
  });
  bodies.bind("music_list_albums", [data_folder](const CommandCall&) { return answer(list_albums(data_folder)); });
  bodies.bind("music_list_artists", [data_folder](const CommandCall&) { return answer(list_artists(data_folder)); });
  bodies.bind("music_album_tracks", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    return answer(list_album_tracks(data_folder, id));
  });
  bodies.bind("music_artist_tracks", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("artistId");
    return answer(tracks_for_artist(data_folder, id));
  });
  bodies.bind("music_artist_albums", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("artistId");
    return answer(list_artist_albums(data_folder, id));
  });
  bodies.bind("music_list_unmatched",
              [data_folder](const CommandCall&) { return answer(list_unmatched(data_folder)); });
}

void register_featured_and_edits(command::CommandBodies& bodies, const std::filesystem::path& data_folder) {
  bodies.bind("music_get_featured",
              [data_folder](const CommandCall&) { return answer(load_featured_view(data_folder)); });
  bodies.bind("music_set_featured_track", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    const auto featured = call.args.required<bool>("featured");
    return answer(set_featured_track(data_folder, id, featured));
  });
  bodies.bind("music_set_featured_album", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    const auto featured = call.args.required<bool>("featured");
    return answer(set_featured_album(data_folder, id, featured));
  });
  bodies.bind("music_reorder", [data_folder](const CommandCall& call) {
    // itemId and beforeId are read as text for every kind, unlike the numeric albumId above.
    const auto kind = call.args.required<std::string>("kind");
    const auto item = call.args.required<std::string>("itemId");
    const auto before = call.args.optional<std::string>("beforeId");
    return answer(reorder(data_folder, kind, item, before));
  });
  // Title, artist and album are required together, so a caller changing one must send the other
  // two as well. Album and artist ids are derived from these texts, so a new artist or album text
  // means a different id.
  bodies.bind("music_update_track", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    const auto title = call.args.required<std::string>("title");
    const auto artist = call.args.required<std::string>("artist");
    const auto album = call.args.required<std::string>("album");
    return answer(update_track_fields(data_folder, id, title, artist, album));
  });
  bodies.bind("music_remove_track", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    return answer(remove_track(data_folder, id));
  });
  bodies.bind("music_report_play", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    // The position is read only so that the argument is checked; its value is not used.
    call.args.required<std::uint64_t>("positionMs");
    return answer(report_play(data_folder, id));
  });
  bodies.bind("music_update_duration", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    const auto duration = call.args.required<std::uint64_t>("durationMs");
    return answer(update_duration(data_folder, id, duration));
  });
}

void register_renames(command::CommandBodies& bodies, const CloudSlot& cloud,
                      const std::filesystem::path& data_folder) {
  bodies.bind("music_rename_track", [&cloud, data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::string>("fileId");
    const auto name = call.args.required<std::string>("newName");
    return answer(rename_track(data_folder, cloud.get(), id, name));
  });
  bodies.bind("music_rename_album", [&cloud, data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    const auto name = call.args.required<std::string>("newName");
    return answer(rename_album(data_folder, cloud.get(), id, name));
  });
  bodies.bind("music_stream_url", [&cloud](const CommandCall& call) -> CommandOutcome {
    const auto pick_code = call.args.required<std::string>("pickCode");
    const auto file_name = call.args.required<std::string>("fileName");
    auto url = stream_url(cloud.get(), pick_code, file_name);
    if (const auto* error = error_of(url)) return *error;
    // The error was checked first because this moves the string out of the outcome. For that move,
    // url is not declared const.
    return json::Value(std::get<std::string>(std::move(url)));
  });
}

}  // namespace

void register_music_commands(command::CommandBodies& bodies, MusicState& state, const CloudSlot& cloud,
                             const std::filesystem::path& data_folder, const runtime::Clock& clock) {
  register_folders_and_scans(bodies, state, cloud, data_folder, clock);
  register_listings(bodies, data_folder);
  register_featured_and_edits(bodies, data_folder);
  register_renames(bodies, cloud, data_folder);
  register_lyric_cover_commands(bodies, state, data_folder);
}

}  // namespace ovidra::music
