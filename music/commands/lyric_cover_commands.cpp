/*
 * Connects the page's lyric, cover, artist-picture and accent commands to the functions that do
 * the work. A handler unpacks its arguments from the call, passes them on and returns the result
 * as a CommandOutcome. Results that can fail go through lyric_cover_answer, which hands an error
 * on or lets value_json choose the JSON form; the others go straight to value_json. Handlers that
 * need the data folder hold their own copy of the path, since they run long after registration.
 */
#include "music/commands/lyric_cover_commands.h"

#include <filesystem>

#include "common/text/white_space.h"
#include "music/artwork/cover_accent.h"
#include "music/artwork/cover_apply.h"
#include "music/lyrics/lyric_providers.h"
#include "music/lyrics/lyric_store.h"
#include "music/lyrics/track_lyric.h"

namespace ovidra::music {
namespace {

using command::CommandCall;
using command::CommandOutcome;

// The encoding is chosen at compile time: a string as it is, then list_json where an overload
// accepts the type, then to_json. As list_json is tried first, a type that had both would be sent
// as a list.
template <class T>
json::Value value_json(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return json::Value(value);
  } else if constexpr (requires { list_json(value); }) {
    return list_json(value);
  } else {
    return to_json(value);
  }
}

// Overload resolution prefers this more specialized template for an optional, so an empty one
// becomes JSON null and a filled one is encoded as its content, with no wrapper around it.
template <class T>
json::Value value_json(const std::optional<T>& value) {
  if (!value) return json::Value(nullptr);
  return value_json(*value);
}

template <class T>
CommandOutcome lyric_cover_answer(const Outcome<T>& result) {
  // The error has to be ruled out first, since std::get fails when the outcome holds the other
  // alternative. An empty optional inside a success is no error and answers null.
  if (const auto* error = error_of(result)) return *error;
  return value_json(std::get<T>(result));
}

std::string trimmed(const CommandCall& call, std::string_view key) {
  // The owned string is built while the argument returned by required is still alive, so no view
  // of that temporary leaves the function. Text of white space alone comes out empty, not as an
  // error.
  return std::string(text::trim(call.args.required<std::string>(key)));
}

void register_lyrics(command::CommandBodies& bodies, const std::filesystem::path& data_folder) {
  bodies.bind("music_lyric_candidates", [](const CommandCall& call) -> CommandOutcome {
    // Braced initialization runs left to right, so title is read before artist. An absent duration
    // stays an empty optional and is not turned into 0.
    LyricQuery query{trimmed(call, "title"), trimmed(call, "artist"), call.args.optional<std::uint64_t>("durationMs")};
    return value_json(collect_lyric_candidates(query));
  });
  bodies.bind("music_fetch_lyric", [data_folder](const CommandCall& call) {
    const auto file_id = call.args.required<std::string>("fileId");
    const auto title = call.args.required<std::string>("title");
    const auto artist = call.args.required<std::string>("artist");
    const auto duration = call.args.optional<std::uint64_t>("durationMs");
    const bool force = call.args.optional<bool>("force").value_or(false);
    return lyric_cover_answer(fetch_track_lyric(data_folder, file_id, title, artist, duration, force));
  });
  bodies.bind("music_import_lyric", [data_folder](const CommandCall& call) {
    const auto file_id = call.args.required<std::string>("fileId");
    const auto path = call.args.required<std::string>("path");
    const auto title = call.args.required<std::string>("title");
    const auto artist = call.args.required<std::string>("artist");
    const auto duration = call.args.optional<std::uint64_t>("durationMs");
    // file_id, path, title and artist are all strings, so the compiler would not notice two of
    // them swapped.
    return lyric_cover_answer(import_lyric_file(data_folder, file_id, path, title, artist, duration));
  });
  bodies.bind("music_apply_lyric", [data_folder](const CommandCall& call) {
    const auto file_id = call.args.required<std::string>("fileId");
    const auto song = lyric_song_from_json(call.args.required<json::Value>("song"));
    // A song of the wrong shape is reported as an argument error by exception, not as a failed
    // outcome, and nothing has been stored at that point.
    if (!song) {
      throw command::ArgumentError(
          command::invalid_args_text("song", "music_apply_lyric", "expected title, artist, lyric and source texts"));
    }
    // The file id is trimmed here, while the other handlers in this table pass it on as received.
    return lyric_cover_answer(store_lyric(data_folder, text::trim(file_id), *song));
  });
}

void register_pictures(command::CommandBodies& bodies, const MusicState& state,
                       const std::filesystem::path& data_folder) {
  bodies.bind("music_set_album_cover", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    const auto url = call.args.required<std::string>("url");
    return lyric_cover_answer(music_set_album_cover(data_folder, id, url));
  });
  bodies.bind("music_set_track_cover", [data_folder](const CommandCall& call) {
    const auto file_id = call.args.required<std::string>("fileId");
    const auto url = call.args.required<std::string>("url");
    return lyric_cover_answer(music_set_track_cover(data_folder, file_id, url));
  });
  bodies.bind("music_set_artist_image", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("artistId");
    const auto url = call.args.required<std::string>("url");
    return lyric_cover_answer(music_set_artist_image(data_folder, id, url));
  });
  // The searches by name take free text from the call and need no data folder; the variants
  // without the suffix take a numeric id and do need it.
  bodies.bind("music_cover_candidates_by_name", [](const CommandCall& call) {
    const auto name = trimmed(call, "name");
    const auto artist = trimmed(call, "artist");
    return lyric_cover_answer(search_album_covers(name, artist));
  });
  bodies.bind("music_cover_candidates", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    return lyric_cover_answer(album_cover_candidates(data_folder, id));
  });
  bodies.bind("music_track_cover_candidates_by_name", [](const CommandCall& call) -> CommandOutcome {
    const auto name = trimmed(call, "name");
    const auto artist = trimmed(call, "artist");
    return value_json(search_song_covers(name, artist));
  });
  bodies.bind("music_artist_image_candidates_by_name",
              [](const CommandCall& call) { return lyric_cover_answer(search_artist_images(trimmed(call, "name"))); });
  bodies.bind("music_artist_image_candidates", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("artistId");
    return lyric_cover_answer(artist_image_candidates(data_folder, id));
  });
  bodies.bind("music_auto_album_cover", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("albumId");
    return lyric_cover_answer(auto_album_cover(data_folder, id));
  });
  bodies.bind("music_auto_track_cover", [data_folder](const CommandCall& call) {
    const auto file_id = call.args.required<std::string>("fileId");
    const bool force = call.args.optional<bool>("force").value_or(false);
    return lyric_cover_answer(auto_track_cover(data_folder, file_id, force));
  });
  bodies.bind("music_auto_artist_image", [data_folder](const CommandCall& call) {
    const auto id = call.args.required<std::int64_t>("artistId");
    return lyric_cover_answer(auto_artist_image(data_folder, id));
  });
  // The state is captured by reference, so the job gets the same cancel flag that music_cancel_job
  // sets. A scan uses that flag too.
  bodies.bind("music_enrich_covers", [&state, data_folder](const CommandCall&) {
    return lyric_cover_answer(enrich_covers(data_folder, state.job_cancel));
  });
  bodies.bind("music_cover_accent", [](const CommandCall& call) -> CommandOutcome {
    return value_json(cover_accent(call.args.required<std::string>("url")));
  });
}

}  // namespace

void register_lyric_cover_commands(command::CommandBodies& bodies, const MusicState& state,
                                   const std::filesystem::path& data_folder) {
  register_lyrics(bodies, data_folder);
  register_pictures(bodies, state, data_folder);
}

}  // namespace ovidra::music
