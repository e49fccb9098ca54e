/*
 * Tests the bookkeeping behind player windows without opening one: handing out labels, telling
 * whether two media are the same, judging file extensions, and turning a medium into JSON and
 * back. A medium given to reserve comes back as a WindowReservation, holding a label and whether
 * that window was already in use, or as a CommandError; media then reads the stored record by
 * label. The small builders at the top make media that differ in just the fields a test depends
 * on. The key, extension and JSON error rules are checked through tables of cases.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "app/playback_window_media.h"
#include "app/playback_window_registry.h"
#include "app/runtime_state.h"
#include "app/window_events.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::app {
namespace {

// Leaves path and pick code unset, so the medium is identified by its src.
PlaybackWindowMedia video(std::string src) {
  PlaybackWindowMedia media;
  media.title = "片名";
  media.src = std::move(src);
  media.kind = std::string(kVideoKind);
  return media;
}

PlaybackWindowMedia music(std::string src) {
  PlaybackWindowMedia media = video(std::move(src));
  media.kind = std::string(kMusicKind);
  return media;
}

// The title is also part of src, so two records with one pick code but different titles have
// different sources; a reuse then has to come from the pick code.
PlaybackWindowMedia cloud(std::string pick_code, std::string title) {
  PlaybackWindowMedia media = video("https://cdn.example/" + title);
  media.title = std::move(title);
  media.cloud_pick_code = std::move(pick_code);
  return media;
}

// The EXPECT records a wrong outcome without stopping; std::get then throws, so no made-up
// reservation is returned.
WindowReservation reserved(PlaybackWindowRegistry& registry, PlaybackWindowMedia media) {
  auto result = registry.reserve(std::move(media));
  EXPECT_TRUE(std::holds_alternative<WindowReservation>(result));
  return std::get<WindowReservation>(result);
}

std::string refusal(PlaybackWindowRegistry& registry, PlaybackWindowMedia media) {
  auto result = registry.reserve(std::move(media));
  EXPECT_TRUE(std::holds_alternative<CommandError>(result));
  return std::get<CommandError>(result).code;
}

TEST(PlaybackWindowRegistry, ReservesReusesAndReleasesLabels) {
  PlaybackWindowRegistry registry;
  EXPECT_EQ(reserved(registry, video("/a.mkv")), (WindowReservation{"player-1", false}));
  EXPECT_EQ(reserved(registry, video("/b.mkv")), (WindowReservation{"player-2", false}));
  EXPECT_EQ(reserved(registry, video("/c.mkv")), (WindowReservation{"player-3", false}));
  EXPECT_EQ(refusal(registry, video("/d.mkv")), "playback_window_limit_reached");
  // All three labels are taken, yet this succeeds where d.mkv was refused: a medium that already
  // has a window is matched before the limit applies.
  EXPECT_EQ(reserved(registry, video("/b.mkv")), (WindowReservation{"player-2", true}));
  registry.remove("player-2");
  // player-2 is the one free label after the removal, and this time it is not a reuse, so the flag
  // is false.
  EXPECT_EQ(reserved(registry, video("/d.mkv")), (WindowReservation{"player-2", false}));
  EXPECT_EQ(registry.media("player-2")->src, "/d.mkv");
}

TEST(PlaybackWindowRegistry, TheSameCloudFileReusesItsWindowWithTheNewRecord) {
  PlaybackWindowRegistry registry;
  // The blanks around the pick code are trimmed for the comparison, so this and the plain abc
  // below share the key cloud:abc.
  EXPECT_EQ(reserved(registry, cloud("  abc ", "first.mkv")), (WindowReservation{"player-1", false}));
  EXPECT_EQ(reserved(registry, cloud("abc", "second.mkv")), (WindowReservation{"player-1", true}));
  // A reuse replaces the stored record, so the window gets the newer title and source.
  EXPECT_EQ(registry.media("player-1")->title, "second.mkv");
}

TEST(PlaybackWindowRegistry, MusicAlwaysGoesToTheOneMusicWindow) {
  PlaybackWindowRegistry registry;
  EXPECT_EQ(reserved(registry, video("/a.mkv")), (WindowReservation{"player-1", false}));
  EXPECT_EQ(reserved(registry, music("/song-1.flac")), (WindowReservation{"player-2", false}));
  // The two songs have different sources and so different keys; the window is shared because both
  // are music, and the video in player-1 is left alone.
  EXPECT_EQ(reserved(registry, music("/song-2.flac")), (WindowReservation{"player-2", true}));
  EXPECT_EQ(registry.media("player-2")->src, "/song-2.flac");
}

TEST(PlaybackWindowRegistry, NothingToPlayIsRefusedBeforeTheLock) {
  PlaybackWindowRegistry registry;
  // Blank text counts as missing, so with path and pick code blank as well nothing is left to
  // play.
  PlaybackWindowMedia blank = video(" \t");
  blank.path = "  ";
  blank.cloud_pick_code = "";
  EXPECT_EQ(refusal(registry, blank), "playback_window_media_empty");
  registry.poison_for_testing();
  // The same error as before the poisoning shows that the medium is checked before the registry's
  // state is looked at.
  EXPECT_EQ(refusal(registry, blank), "playback_window_media_empty");
}

TEST(PlaybackWindowRegistry, APoisonedRegistryRefusesAndRemovesNothing) {
  PlaybackWindowRegistry registry;
  reserved(registry, video("/a.mkv"));
  registry.poison_for_testing();
  // The medium is new and two labels are still free, so the refusal can only come from the
  // poisoning.
  auto result = registry.reserve(video("/b.mkv"));
  const CommandError& error = std::get<CommandError>(result);
  EXPECT_EQ(error, (CommandError{"playback_window_registry_unavailable", "播放窗口状态暂时不可用", true}));
  registry.remove("player-1");
  EXPECT_FALSE(registry.media("player-1"));  // unreadable while poisoned
}

TEST(PlaybackWindowRegistry, DestroyedPlayerWindowsLeaveTheRegistryButMainIsIgnored) {
  // Declared first so that it is destroyed after state, which is built from it.
  SubsystemStates subsystems;
  RuntimeState state{subsystems};
  reserved(state.playback_windows, video("/a.mkv"));
  reserved(state.playback_windows, video("/b.mkv"));
  forget_destroyed_window(state, "main");
  forget_destroyed_window(state, "player-2");
  EXPECT_TRUE(state.playback_windows.media("player-1"));
  EXPECT_FALSE(state.playback_windows.media("player-2"));
}

TEST(PlaybackWindowMediaKey, PrefersPickCodeThenPathThenSource) {
  struct Case {
    std::optional<std::string> pick_code;
    std::optional<std::string> path;
    std::string src;
    std::string key;
  };
  // Fields are trimmed and a blank one counts as absent, so a pick code of one space falls through
  // to the path. The prefix keeps the three kinds of key apart. The last case still gets a key,
  // the bare prefix source:, which media with nothing to play would share; reserve refuses those
  // beforehand.
  const Case cases[] = {
      {" abc ", "/a/b.mp4", "s", "cloud:abc"},
      {"", "/a/b.mp4", "s", "local:/a/b.mp4"},
      {" ", " /a/b.mp4 ", "s", "local:/a/b.mp4"},
      {std::nullopt, std::nullopt, "  https://x/y.mkv ", "source:https://x/y.mkv"},
      {"", "", " ", "source:"},
  };
  for (const Case& c : cases) {
    PlaybackWindowMedia media = video(c.src);
    media.cloud_pick_code = c.pick_code;
    media.path = c.path;
    EXPECT_EQ(playback_window_media_key(media), c.key);
  }
}

// Takes both spellings, so the MKV case below holds whether or not the extension is lowered on its
// way here.
bool window_video_extension(std::string_view extension) { return extension == "mkv" || extension == "MKV"; }
bool window_audio_extension(std::string_view extension) { return extension == "flac"; }
constexpr MediaTypeTests kTypes{window_video_extension, window_audio_extension};

TEST(PlaybackWindowMediaSupport, JudgesTheExtensionOfTheNameThatCounts) {
  struct Case {
    std::string kind;
    std::string title;
    std::string src;
    std::optional<std::string> path;
    std::optional<std::string> pick_code;
    std::optional<std::string> cloud_file_name;
    bool supported;
  };
  const std::string video_kind(kVideoKind), music_kind(kMusicKind);
  // The query and fragment are cut off first, so movie.MKV?token=1#t is judged as MKV. A path
  // outranks the title: a.mkv as title does not help /a/b, which has no extension and is refused.
  // With a pick code the cloud file name outranks src, so x.flac and x.mkv are both judged as
  // song.flac. A web address or a cloud title without an extension gets the benefit of the doubt,
  // and a kind that is neither video nor music is refused even for a.mkv.
  const Case cases[] = {
      {video_kind, "t", "https://x/movie.MKV?token=1#t", std::nullopt, std::nullopt, std::nullopt, true},
      {music_kind, "t", "https://x/movie.MKV?token=1", std::nullopt, std::nullopt, std::nullopt, false},
      {video_kind, "名字没有点", "", std::nullopt, "pc", std::nullopt, true},
      {video_kind, "a.mkv", "", "/a/b", std::nullopt, std::nullopt, false},
      {video_kind, "t", "", "C:\\films\\a.mkv", std::nullopt, std::nullopt, true},
      {video_kind, "t", "x.flac", std::nullopt, "pc", "song.flac", false},
      {music_kind, "t", "x.mkv", std::nullopt, "pc", "song.flac", true},
      {video_kind, "t", "https://x/stream", std::nullopt, std::nullopt, std::nullopt, true},
      {video_kind, "t", "", std::nullopt, std::nullopt, "name.", false},
      {"其他", "t", "a.mkv", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    PlaybackWindowMedia media = video(c.src);
    media.kind = c.kind;
    media.title = c.title;
    media.path = c.path;
    media.cloud_pick_code = c.pick_code;
    media.cloud_file_name = c.cloud_file_name;
    EXPECT_EQ(playback_window_media_is_supported(media, kTypes), c.supported) << c.src << " " << c.title;
  }
}

TEST(PlaybackWindowMediaJson, WritesAllEighteenKeysInOrder) {
  PlaybackWindowMedia media = cloud("pc", "t.mkv");
  media.position = 12.5;
  media.playlist.push_back(video("/next.mkv"));
  // The exact text is compared, so the key order matters and an unset optional must appear as
  // null, not be left out. The playlist entry has the same shape as its parent, down to its own
  // empty list.
  EXPECT_EQ(json::write_compact(to_json(media)),
            R"({"title":"t.mkv","src":"https://cdn.example/t.mkv","kind":"视频","poster":"","source":"","path":null,)"
            R"("position":12.5,"cloudPickCode":"pc","cloudFileName":null,"cloudParentId":null,"seriesKey":null,)"
            R"("seriesTitle":null,"musicFileId":null,"musicArtist":null,"musicAlbum":null,"musicLyric":null,)"
            R"("musicLyricSource":null,"playlist":[{"title":"片名","src":"/next.mkv","kind":"视频","poster":"",)"
            R"("source":"","path":null,"position":null,"cloudPickCode":null,"cloudFileName":null,)"
            R"("cloudParentId":null,"seriesKey":null,"seriesTitle":null,"musicFileId":null,"musicArtist":null,)"
            R"("musicAlbum":null,"musicLyric":null,"musicLyricSource":null,"playlist":[]}]})");
}

TEST(PlaybackWindowMediaJson, ReadsWhatItWritesAndToleratesUnknownKeys) {
  PlaybackWindowMedia media = cloud("pc", "t.mkv");
  media.position = 3;
  media.music_lyric = "歌词";
  media.playlist.push_back(music("/s.flac"));
  json::Value written = to_json(media);
  written["extra"] = "ignored";
  // Null reads the same as an unset field, so the result still equals the original medium.
  written["seriesKey"] = nullptr;
  EXPECT_EQ(command::read_json<PlaybackWindowMedia>(written), media);

  // The whole number 7 is accepted for the floating-point position, and the optional keys,
  // playlist included, may be left out.
  const json::Value integer_position =
      json::parse_strict(R"({"title":"","src":"s","kind":"","poster":"","source":"","position":7})").value();
  EXPECT_EQ(command::read_json<PlaybackWindowMedia>(integer_position).position, 7.0);
}

TEST(PlaybackWindowMediaJson, ReportsTheFirstMissingRequiredKeyAndTypeErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Missing keys are reported in the order of the type's fields, not of the text: the first case
  // lacks title, poster and source, and title is named. An error inside a playlist item comes out
  // with the bare field name, without saying which item it was.
  const Case cases[] = {
      {R"({"kind":"","src":""})", "missing field `title`"},
      {R"({"title":"","src":"","kind":""})", "missing field `poster`"},
      {R"({"title":"","src":"","kind":"","poster":"","source":"","position":"1"})",
       "invalid type: string \"1\", expected f64"},
      {R"({"title":"","src":"","kind":"","poster":"","source":"","path":3})",
       "invalid type: integer `3`, expected a string"},
      {R"({"title":"","src":"","kind":"","poster":"","source":"","playlist":[{"title":""}]})", "missing field `src`"},
      {R"([1])", "invalid type: sequence, expected struct PlaybackWindowMedia"},
  };
  for (const Case& c : cases) {
    try {
      command::read_json<PlaybackWindowMedia>(json::parse_strict(c.json).value());
      // Reached only when the reading did not throw, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << c.json;
    } catch (const command::FieldError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace ovidra::app
