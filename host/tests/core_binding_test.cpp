/*
 * Checks how the host finds, binds, shares and releases the core library, and what configuration a
 * new player is given. Fake libraries are placed in temporary program folders, and a provider of
 * the executable's path leads the search there. Some tests bind the library or hold a session
 * themselves, while others go through the playback commands. The fake core records its calls in
 * one process-wide object, so tests compare its counters with values read beforehand or reset its
 * script first. The hardware switch is process-wide too, and the configuration test sets it back
 * to on when it finishes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "host/core_api.h"
#include "host/core_global_lease.h"
#include "host/core_session.h"
#include "host/tests/fake_core_install.h"

namespace ovidra::coreovra {
namespace {

using testing::fake_core;
using testing::FakeCoreInstall;
using testing::PlaybackHarness;

TEST(CoreLibrarySearch, FindsTheFirstLoadableCandidate) {
  // What is placed at each of the three candidate paths; array index 0 is candidate 1.
  enum class At { kNothing, kGood, kGarbage };
  struct Case {
    const char* name;
    std::array<At, 3> candidates;
    int expected;  // candidate bound, 0: none
    std::string message;
  };
  // A file that cannot be loaded does not end the search: with garbage at 1 and a good library at
  // 2, candidate 2 is bound. Garbage changes the message only when no candidate loads, from "not
  // found" to "cannot be loaded".
  const Case cases[] = {
      {"nothing anywhere", {At::kNothing, At::kNothing, At::kNothing}, 0, "Ovidra Core 未找到"},
      {"garbage first, good second", {At::kGarbage, At::kGood, At::kNothing}, 2, ""},
      {"only beside the executable", {At::kNothing, At::kNothing, At::kGood}, 3, ""},
      {"good everywhere", {At::kGood, At::kGood, At::kGood}, 1, ""},
      {"garbage only", {At::kGarbage, At::kNothing, At::kNothing}, 0, "Ovidra Core 动态库无法加载："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no library from an earlier row can be found.
    FakeCoreInstall install;
    for (int i = 0; i < 3; ++i) {
      if (c.candidates[std::size_t(i)] == At::kGood) install.place(i + 1);
      if (c.candidates[std::size_t(i)] == At::kGarbage) install.place_garbage(i + 1);
    }
    std::variant<BoundCore, CommandError> bound = bind_core_library(install.provider());
    if (c.expected == 0) {
      ASSERT_TRUE(std::holds_alternative<CommandError>(bound));
      const CommandError& error = std::get<CommandError>(bound);
      EXPECT_EQ(error.code, "playback_core_unavailable");
      // Only the start is compared, because the loading failure continues with further text after
      // the colon.
      EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
      EXPECT_FALSE(error.retryable);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<BoundCore>(bound)) << std::get<CommandError>(bound).message;
    EXPECT_EQ(std::get<BoundCore>(bound).library_path, install.candidate(c.expected).string());
  }
}

TEST(CoreLibrarySearch, WithoutAnExecutablePathNothingIsFound) {
  // An empty path gives the same error as a folder without a library, rather than a separate one.
  std::variant<BoundCore, CommandError> bound = bind_core_library([] { return std::nullopt; });
  ASSERT_TRUE(std::holds_alternative<CommandError>(bound));
  EXPECT_EQ(std::get<CommandError>(bound), (CommandError{"playback_core_unavailable", "Ovidra Core 未找到", false}));
}

TEST(CoreLibrarySearch, AMissingEntryPointIsNamedAndTheLibraryClosedAgain) {
  FakeCoreInstall install;
  install.place(1, testing::kFakeCoreWithoutLast);
  // The counter covers the whole process, so the test looks at its increase.
  const std::uint64_t unloads_before = fake_core().unloads;
  std::variant<BoundCore, CommandError> bound = bind_core_library(install.provider());
  ASSERT_TRUE(std::holds_alternative<CommandError>(bound));
  // The library used here lacks the last name of the table, so the search has to get through the
  // other 41 names before it reports this one.
  EXPECT_EQ(std::get<CommandError>(bound),
            (CommandError{"playback_core_abi_mismatch",
                          "Ovidra Core 缺少必要符号：ovra_note_audio_clock_realign_observed", false}));
  EXPECT_EQ(fake_core().unloads, unloads_before + 1);
}

TEST(CoreLibrarySearch, BindsTheFortyTwoEntryPointsInTableOrder) {
  const std::span<const std::string_view> names = core_entry_point_names();
  // The order is sampled at the first, the 26th and the last position; together with the count
  // this catches an entry added or dropped on either side of index 25.
  ASSERT_EQ(names.size(), 42u);
  EXPECT_EQ(names.front(), "ovra_global_init");
  EXPECT_EQ(names[25], "ovra_set_callbacks");
  EXPECT_EQ(names.back(), "ovra_note_audio_clock_realign_observed");
}

TEST(CoreGlobalLease, InitOnceAndDeinitAfterTheLastOfTwoSessions) {
  PlaybackHarness playback;
  // Read before the first open, since earlier tests in the same process may have left these above
  // zero.
  const std::uint64_t inits = fake_core().inits;
  const std::uint64_t deinits = fake_core().deinits;
  ASSERT_EQ(playback.json_of("open_playback_core_media", R"({"path":"/media/a.mp4"})", "player-1")["state"], "ready");
  ASSERT_EQ(playback.json_of("open_playback_core_media", R"({"path":"/media/b.mp4"})", "player-2")["state"], "ready");
  EXPECT_EQ(fake_core().inits, inits + 1);
  EXPECT_TRUE(core_session_is_active());

  playback.json_of("close_playback_core", "{}", "player-1");
  // The second window still holds the lease, so closing the first must not shut the core down.
  EXPECT_EQ(fake_core().deinits, deinits);
  playback.json_of("close_playback_core", "{}", "player-2");
  EXPECT_EQ(fake_core().deinits, deinits + 1);
  EXPECT_FALSE(core_session_is_active());

  // The final deinit ran while the library was still loaded, and the library was then unloaded.
  const std::vector<std::string>& order = fake_core().lifecycle;
  ASSERT_GE(order.size(), 4u);
  // Both windows use the same library file, which is loaded once for the process; that is why one
  // load and one unload cover two sessions.
  EXPECT_EQ(std::vector<std::string>(order.end() - 4, order.end()),
            (std::vector<std::string>{"load", "init", "deinit", "unload"}));
}

TEST(CoreGlobalLease, TheLibraryOfTheFirstLeaseStaysOpenUntilTheFinalDeinit) {
  // Two libraries (two files): the first one's session goes first, so only the lease's own
  // reference keeps its library for the deinit the second session's release runs.
  FakeCoreInstall first;
  FakeCoreInstall second;
  first.place(1);
  second.place(1);
  audio::VirtualAudioDevice device({audio::VirtualAudioDevice::Pace::kManual});
  fake_core().reset_script();
  const std::uint64_t unloads = fake_core().unloads;
  // Loaded directly, without the commands, so that the test decides when each session ends. The
  // first call takes the lease, which ties it to the first library.
  auto a = std::get<std::shared_ptr<CoreSession>>(load_core_api({first.provider(), &device, nullptr}, 255, 0.0));
  auto b = std::get<std::shared_ptr<CoreSession>>(load_core_api({second.provider(), &device, nullptr}, 255, 0.0));
  a.reset();
  EXPECT_EQ(fake_core().unloads, unloads) << "the first library stays loaded for the deinit";
  b.reset();
  // Both libraries go with the second session: its own, and the one the lease had kept. The deinit
  // third from the end of the record shows that it ran before these two unloads.
  EXPECT_EQ(fake_core().unloads, unloads + 2);
  EXPECT_EQ(fake_core().lifecycle.back(), "unload");
  EXPECT_EQ(fake_core().lifecycle[fake_core().lifecycle.size() - 3], "deinit");
}

// At namespace scope because the hook below is a lambda without captures. It stays empty until the
// hook has run.
std::optional<std::uint64_t> destroyed_at_burst_end;

TEST(CoreSessionCreation, TheSessionsEndHandsTheHeapBackOnceItsPlayerIsGone) {
  FakeCoreInstall install;
  install.place(1);
  audio::VirtualAudioDevice device({audio::VirtualAudioDevice::Pace::kManual});
  fake_core().reset_script();
  auto session = std::get<std::shared_ptr<CoreSession>>(load_core_api({install.provider(), &device, nullptr}, 0, 0.0));
  session->context().allocation_burst_ended = [] { destroyed_at_burst_end = fake_core().players_destroyed; };
  // Cleared after the hook is installed, so the value checked below can come only from what
  // follows.
  destroyed_at_burst_end.reset();
  const std::uint64_t destroyed = fake_core().players_destroyed;
  session.reset();
  // The hook has to see the count already raised by one. If it ran before the player was destroyed
  // the value would equal the old count, and if it never ran it would be empty.
  EXPECT_EQ(destroyed_at_burst_end, destroyed + 1);
}

TEST(CoreSessionCreation, AFailedCreateGivesTheLeaseBack) {
  PlaybackHarness playback;
  // Set after the harness is built, because its constructor resets the script and would undo this.
  fake_core().script.create_fails = true;
  const std::uint64_t inits = fake_core().inits;
  const std::uint64_t deinits = fake_core().deinits;
  EXPECT_EQ(playback.error_of("open_playback_core_media", R"({"path":"/a.mp4"})"),
            (CommandError{"playback_core_create_failed", "Ovidra Core 创建播放器实例失败", true}));
  // The init had already happened when the create failed, so exactly one deinit has to balance it.
  EXPECT_EQ(fake_core().inits, inits + 1);
  EXPECT_EQ(fake_core().deinits, deinits + 1);
  EXPECT_FALSE(core_session_is_active());
}

TEST(CoreSessionCreation, ARefusedLandingRegistrationDestroysThePlayer) {
  PlaybackHarness playback;
  fake_core().script.landing_registration_result = -1;
  EXPECT_EQ(playback.error_of("open_playback_core_media", R"({"path":"/a.mp4"})"),
            (CommandError{"playback_seek_terminal_registration_failed", "Ovidra Core seek 终态回调注册失败，错误码 -1",
                          false}));
  // The callbacks are set once and then cleared with null, so the player being destroyed no longer
  // has them.
  EXPECT_EQ(fake_core().calls_named("ovra_set_callbacks"),
            (std::vector<std::string>{"ovra_set_callbacks", "ovra_set_callbacks(null)"}));
  EXPECT_EQ(fake_core().count_calls("ovra_destroy"), 1u);
  EXPECT_FALSE(core_session_is_active());
}

// Reads a field from the raw configuration at a byte offset. The copy avoids alignment trouble; T
// has to be trivially copyable, and offset plus its size has to stay inside the array.
template <class T>
T at(const std::array<std::uint8_t, sizeof(FfiCoreConfig)>& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST(CoreSessionConfiguration, TheConfigurationFollowsProfileSwitchAndStartPosition) {
  struct Case {
    std::uint8_t profile;
    bool hardware_switch;
    double start;
    std::int32_t megabytes;
    std::int32_t retries;
    double start_seen;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A start position that is negative, NaN or infinite becomes 0, while 12.5 passes unchanged.
  // Profile 7 gets the same 16 megabytes and 2 retries as profile 3, whereas 255 has values of its
  // own, 30 and 10.
  const Case cases[] = {
      {255, true, 0.0, 30, 10, 0.0}, {0, true, 12.5, 64, 10, 12.5}, {1, false, -5.0, 64, 12, 0.0},
      {2, true, nan, 30, 6, 0.0},    {3, false, 1.0, 16, 2, 1.0},   {7, true, INFINITY, 16, 2, 0.0},
  };
  FakeCoreInstall install;
  install.place(1);
  audio::VirtualAudioDevice device({audio::VirtualAudioDevice::Pace::kManual});
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.profile));
    fake_core().reset_script();
    // Has to come before the load, which is when the configuration is built.
    set_hardware_acceleration_enabled(c.hardware_switch);
    auto session = load_core_api({install.provider(), &device, nullptr}, c.profile, c.start);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<CoreSession>>(session));
    ASSERT_EQ(fake_core().configs.size(), 1u);
    // Checked as bytes at fixed offsets, so a field that moves in the structure fails here even if
    // its value is right.
    const auto& bytes = fake_core().configs.front();
    EXPECT_EQ(bytes[0], 0) << "no native video output: no hardware decoding whatever the switch";
    EXPECT_EQ(bytes[1], 1);
    EXPECT_GE(at<std::int32_t>(bytes, 4), 1);
    EXPECT_EQ(at<std::int32_t>(bytes, 16), 1);
    EXPECT_EQ(at<std::int32_t>(bytes, 20), 1);
    EXPECT_EQ(at<std::int32_t>(bytes, 24), c.megabytes);
    EXPECT_EQ(at<std::int32_t>(bytes, 28), c.retries);
    EXPECT_EQ(at<double>(bytes, 32), c.start_seen);
    EXPECT_EQ(bytes[76], 1);
    EXPECT_EQ(bytes[113], 0);
    EXPECT_EQ(bytes[112], 1) << "defaults kept";
    EXPECT_EQ(fake_core().user_agents.front(),
              "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 Ovidra/0.1");
  }
  // The switch outlives the test, so it is put back for whatever runs next in the process.
  set_hardware_acceleration_enabled(true);
}

// This build has no hardware decoder: the switch is kept, and the answers say that video decodes
// in software whatever it holds.
TEST(HardwareAccelerationSwitch, StoresTheSwitchAndAnswersWhatDecodingDoes) {
  PlaybackHarness playback;
  EXPECT_EQ(playback.json_of("get_hardware_acceleration_enabled"), false);
  // The answer is false for both settings, so the stored value has to be read through
  // hardware_acceleration_enabled instead.
  EXPECT_EQ(playback.json_of("set_hardware_acceleration_enabled", R"({"enabled":false})"), false);
  EXPECT_FALSE(hardware_acceleration_enabled());
  EXPECT_EQ(playback.json_of("set_hardware_acceleration_enabled", R"({"enabled":true})"), false);
  EXPECT_TRUE(hardware_acceleration_enabled());
  EXPECT_EQ(playback.json_of("get_hardware_acceleration_enabled"), false);
  // A payload without the field is rejected with a plain string, not a CommandError, so error_of
  // could not be used here.
  EXPECT_TRUE(std::holds_alternative<std::string>(playback.answer("set_hardware_acceleration_enabled", "{}")));
}

}  // namespace
}  // namespace ovidra::coreovra
