/*
 * Runs the commands that open, replace and read the medium of a player window, with a recording
 * fake in place of the window system. The fixture registers them in a ShellHarness and sends JSON
 * payloads through shell.answer; the tests then check the answer, the fake's map of windows and
 * the recorded update events. The registry in shell.state and the fake's map are separate, so
 * erasing a label from the map plays a window that vanished while its entry stayed behind.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/playback_window_commands.h"
#include "app/tests/shell_harness.h"

namespace ovidra::app {
namespace {

bool video_extension(std::string_view extension) { return extension == "mp4" || extension == "mkv"; }
bool audio_extension(std::string_view extension) { return extension == "flac"; }

// The window system as the commands see it, recording what they asked.
class RecordingWindows final : public PlayerWindows {
 public:
  // A hidden window still exists: presence in the map counts, not the visible flag.
  bool exists(std::string_view label) override { return open.contains(std::string(label)); }
  std::optional<std::string> create(std::string_view label, std::string_view page,
                                    const PlayerWindowGeometry& geometry) override {
    // Returns before the map is touched, so a refused window leaves no trace here. The text is the
    // reason for the failure, and nullopt means success.
    if (refuse_creation) return std::string("显示服务器拒绝");
    open[std::string(label)] = {std::string(page), geometry, true};
    return std::nullopt;
  }
  void set_min_inner_size(std::string_view label, PlayerWindowSize size) override {
    // The index operator adds a missing label, so a call for a window that was never created shows
    // up as an extra entry in open.
    open[std::string(label)].geometry.minimum = size;
  }
  void bring_forward(std::string_view label) override {
    open[std::string(label)].visible = true;
    forwarded.push_back(std::string(label));
  }
  void hide(std::string_view label) override { open[std::string(label)].visible = false; }

  struct Shown {
    std::string page;
    PlayerWindowGeometry geometry;
    bool visible = false;
  };
  std::map<std::string, Shown> open;
  std::vector<std::string> forwarded;
  bool refuse_creation = false;
};

class PlaybackWindowCommandsTest : public ::testing::Test {
 protected:
  PlaybackWindowCommandsTest()
      : shell([this](command::CommandBodies& bodies, RuntimeState& state) {
          register_playback_window_commands(bodies, state.playback_windows,
                                            MediaTypeTests{video_extension, audio_extension},
                                            [windows = windows](const command::CommandCall&) { return windows; });
        }) {}

  static std::string medium(std::string_view src, std::string_view kind = kVideoKind,
                            std::string_view playlist = "[]") {
    // The parts are pasted in unescaped, so src and kind must not hold quotes or backslashes;
    // playlist is raw JSON, which lets a test nest the result of medium.
    return R"({"title":"t","src":")" + std::string(src) + R"(","kind":")" + std::string(kind) +
           R"(","poster":"","source":"local","playlist":)" + std::string(playlist) + "}";
  }
  testing::Answer open(std::string_view media, std::string_view presentation = "") {
    std::string payload = R"({"media":)" + std::string(media);
    // An empty presentation leaves the key out of the payload instead of sending an empty string.
    if (!presentation.empty()) payload += R"(,"presentation":")" + std::string(presentation) + "\"";
    return shell.answer("open_playback_window", payload + "}");
  }
  static std::string label_of(const testing::Answer& answer) {
    // std::get throws when the answer holds an error, which ends the test at that point.
    return std::get<json::Value>(answer).at("label").get<std::string>();
  }
  static std::string code_of(const testing::Answer& answer) { return std::get<CommandError>(answer).code; }
  std::vector<ovidra::testing::RecordedEvent> updates() {
    return shell.events.events_named(kPlaybackWindowMediaUpdated);
  }

  // Declared before shell because members are built in declaration order, and the callback given
  // to shell's constructor copies this pointer.
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  testing::ShellHarness shell;
};

TEST_F(PlaybackWindowCommandsTest, OpensUpToThreeWindowsAndReusesTheOneShowingTheMedium) {
  EXPECT_EQ(label_of(open(medium("/v/a.mp4"))), "player-1");
  EXPECT_EQ(label_of(open(medium("/v/b.mp4"))), "player-2");
  EXPECT_EQ(label_of(open(medium("/v/c.mp4"))), "player-3");
  EXPECT_EQ(windows->open.at("player-2").page, "index.html?window=player&label=player-2");
  EXPECT_EQ(windows->open.at("player-2").geometry, (PlayerWindowGeometry{{1120, 630}, {480, 270}}));

  EXPECT_EQ(code_of(open(medium("/v/d.mp4"))), "playback_window_limit_reached");
  EXPECT_EQ(windows->open.size(), 3u);

  windows->open.at("player-2").visible = false;
  EXPECT_EQ(label_of(open(medium("/v/b.mp4"))), "player-2");
  EXPECT_TRUE(windows->open.at("player-2").visible);
  EXPECT_EQ(windows->forwarded, std::vector<std::string>{"player-2"});
  // Three openings and one reuse sent an event each; the refused fourth medium sent none.
  ASSERT_EQ(updates().size(), 4u);
  EXPECT_EQ(updates().back().target, "player-2");
  EXPECT_EQ(updates().back().payload.at("src"), "/v/b.mp4");
}

TEST_F(PlaybackWindowCommandsTest, MusicOpensHiddenWhenMiniAndTheSameWindowShowsItLater) {
  EXPECT_EQ(label_of(open(medium("/m/a.flac", kMusicKind), "mini")), "player-1");
  // The fake's create marks a window visible, so false here means that hide was called after it.
  EXPECT_FALSE(windows->open.at("player-1").visible);
  EXPECT_EQ(windows->open.at("player-1").geometry, (PlayerWindowGeometry{{1120, 680}, {160, 160}}));
  // A different song without a presentation: the label stays player-1 and the window is brought
  // forward, which makes it visible.
  EXPECT_EQ(label_of(open(medium("/m/b.flac", kMusicKind))), "player-1");
  EXPECT_TRUE(windows->open.at("player-1").visible);
  EXPECT_EQ(code_of(open(medium("/v/a.txt"))), "unsupported_media_type");
}

TEST_F(PlaybackWindowCommandsTest, UnsupportedPlaylistItemsAreDroppedFromTheMediumAndTheEvent) {
  // Neither extension test accepts txt, so of the two items only y.mkv may remain, while the
  // medium itself still opens.
  open(medium("/v/a.mp4", kVideoKind, "[" + medium("/v/x.txt") + "," + medium("/v/y.mkv") + "]"));
  const json::Value playlist = updates().back().payload.at("playlist");
  ASSERT_EQ(playlist.size(), 1u);
  EXPECT_EQ(playlist[0].at("src"), "/v/y.mkv");
  // The payload names no label; the window to read is the one the call comes from, given as the
  // third argument.
  EXPECT_EQ(std::get<json::Value>(shell.answer("get_playback_window_media", "{}", "player-1")).at("playlist").size(),
            1u);
}

TEST_F(PlaybackWindowCommandsTest, AStaleEntryIsReleasedAndAFailedCreationLeavesNone) {
  open(medium("/v/a.mp4"));
  windows->open.erase("player-1");  // closed without its entry being removed
  // The entry left behind neither blocks the label nor passes for an open window: player-1 is
  // handed out again and the window is created afresh, as the next check shows.
  EXPECT_EQ(label_of(open(medium("/v/a.mp4"))), "player-1");
  EXPECT_TRUE(windows->open.contains("player-1"));

  windows->refuse_creation = true;
  const testing::Answer refused = open(medium("/v/b.mp4"));
  EXPECT_EQ(code_of(refused), "playback_window_create_failed");
  EXPECT_EQ(std::get<CommandError>(refused).message, "播放窗口创建失败：显示服务器拒绝");
  // a.mp4 holds player-1, so b.mp4 would have had player-2; no medium there means the reservation
  // was undone after the refusal.
  EXPECT_EQ(code_of(shell.answer("get_playback_window_media", "{}", "player-2")), "playback_window_media_missing");
}

TEST_F(PlaybackWindowCommandsTest, ReplaceTargetsTheTrimmedLabelOrTheCallingWindow) {
  open(medium("/v/a.mp4"));
  open(medium("/v/b.mp4"));
  open(medium("/v/c.mp4"));
  const auto replace = [&](std::string_view label_json, std::string_view window) {
    return shell.answer("replace_playback_window_media",
                        R"({"media":)" + medium("/v/z.mp4") + std::string(label_json) + "}", window);
  };
  EXPECT_EQ(std::get<json::Value>(replace(R"(,"label":"  player-3 ")", "main")), json::Value(nullptr));
  EXPECT_EQ(updates().back().target, "player-3");
  // A label of blanks counts as none, so the calling window player-2 is the target.
  replace(R"(,"label":"   ")", "player-2");
  EXPECT_EQ(updates().back().target, "player-2");
  EXPECT_EQ(std::get<json::Value>(shell.answer("get_playback_window_media", "{}", "player-2")).at("src"), "/v/z.mp4");

  // The registry still has an entry for player-1, but a replacement also needs the window itself
  // to exist.
  windows->open.erase("player-1");
  EXPECT_EQ(code_of(replace(R"(,"label":"player-1")", "main")), "playback_window_missing");
  // Comes last because the registry refuses reads and replacements from here on.
  shell.state.playback_windows.poison_for_testing();
  EXPECT_EQ(code_of(replace("", "player-2")), "playback_window_registry_unavailable");
  EXPECT_EQ(code_of(shell.answer("get_playback_window_media", "{}", "player-2")),
            "playback_window_registry_unavailable");
}

}  // namespace
}  // namespace ovidra::app
