// The process side of the fake libOvidraCore: everything the fake library knows and does lives
// here, in the test executable, so scripted results, the call log and the counters survive the
// library being unloaded and loaded again.
//
// The fake library (fake_core_library.cpp, built as a shared object that tests copy under the
// library's name) exports the 42 entry points the host binds; each is a trampoline into
// FakeCoreProcess, found through ovidra_fake_core_process() in the executable (which must export
// its symbols). Loading and unloading the library, init and deinit are counted and logged in
// order; every created player's 120-byte configuration is captured.
//
// Callbacks: deliver() runs a callback of a player's registered table on a thread of its own, the
// way the core's threads do: never two for one player at once, never after ovra_set_callbacks or
// ovra_destroy of that player returned (both wait for a delivery in flight). A scripted open can
// block until released or until the player is aborted (then it answers -7).
//
// Seeks: ovra_admit_seek_v1 fills a well-formed receipt with fresh ids and the request's echo,
// which the script may edit; each admitted seek then settles as scripted (a landing receipt,
// edited, NULL or sent twice, delivered on a thread of its own like the core's), or not at all
// until the test calls settle_seek. A landed seek moves the current time to its target. A
// scripted chapter seek can block like an open.
//
// Compressed packets: deliver_compressed_stream() sends the script's slot-12 stream, in order, on
// one core thread, as the core's video thread hands a Dolby Vision profile 5 stream to a host
// that takes compressed packets; `compressed_delivered` counts the packets handed over.
// Threads: any; every member is guarded by `mutex`.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/include/ovidra_core.h"

namespace ovidra::testing {

// How an admitted seek settles.
struct FakeSeekSettlement {
  std::uint32_t kind = OVRA_SEEK_LANDED;
  std::int32_t error = 0;
  bool null_receipt = false;
  bool twice = false;
  // Delivered on the admitting thread before the admission returns, as a seek the core runs in
  // the Ready state is; otherwise on a core thread of its own.
  bool before_return = false;
  std::function<void(FfiSeekLandingTerminalReceiptV1&)> edit;
};

// One access unit of a scripted slot-12 stream; the packet's pointers are made at delivery. The
// defaults describe a keyframe of a profile 5 level 1 stream (24-byte record, RPU and base layer).
struct FakeCompressedPacket {
  std::vector<std::uint8_t> data = {0, 0, 0, 2, 0x26, 0x01};
  double pts = 0.0;
  double dts = 0.0;
  double duration = 0.04;
  std::uint8_t keyframe = 1;
  std::uint8_t presentation_class = 0;
  std::int64_t seek_generation = 0;
  std::vector<std::uint8_t> hvcc = {1};
  std::vector<std::uint8_t> dvcc = {1, 0, 0x0a, 0x0d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::int32_t coded_width = 320;
  std::int32_t coded_height = 180;
  std::uint64_t config_generation = 1;
};

struct FakeCoreScript {
  bool create_fails = false;
  std::int32_t landing_registration_result = 0;
  std::int32_t open_result = 0;
  bool block_open = false;
  std::int32_t select_audio_result = 0;
  std::int32_t select_subtitle_result = 0;
  std::int32_t load_subtitle_result = 0;
  std::int32_t external_asset_id = 1;
  std::int32_t select_external_result = 0;
  std::uint32_t state = OVRA_STATE_READY;
  double current_time = 0.0;
  double duration = 10.0;
  float rate = 1.0f;
  FfiPlaybackCapabilityMatrix capability_matrix{};
  FfiPlaybackInteractionPolicy interaction_policy{};
  FfiPlaybackRenderContract render_contract{};
  FfiCoreDiagnosticsSnapshot diagnostics{};
  std::shared_ptr<FfiMediaInfo> media_info = std::make_shared<FfiMediaInfo>();
  std::shared_ptr<FfiDiscInfo> disc_info = std::make_shared<FfiDiscInfo>();
  std::int32_t admission_result = 0;
  std::function<void(FfiSeekAdmissionReceiptV1&)> edit_admission;
  std::optional<FakeSeekSettlement> settlement = FakeSeekSettlement{};  // none: settle_seek
  std::int32_t chapter_result = 0;
  bool block_chapter_seek = false;
  std::function<void()> after_destroy;  // runs once a player is freed, before ovra_destroy returns
  std::vector<FakeCompressedPacket> compressed_stream;
};

struct FakePlayer {
  std::uint64_t id = 0;
  FfiCoreCallbacks callbacks{};
  FfiSeekLandingTerminalCallbackV1 landing{};
  bool aborted = false;
  bool destroyed = false;
  std::mutex delivery;  // held while a callback of this player runs
  std::vector<std::thread> deliveries;
};

class FakeCoreProcess {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  FakeCoreScript script;
  std::vector<std::string> calls;      // "name" or "name(arguments)", in call order
  std::vector<std::string> lifecycle;  // "load", "init", "deinit", "unload"
  std::vector<std::array<std::uint8_t, sizeof(FfiCoreConfig)>> configs;
  std::vector<std::string> user_agents;
  std::uint64_t loads = 0, unloads = 0, inits = 0, deinits = 0;
  std::uint64_t players_created = 0, players_destroyed = 0;
  std::uint64_t calls_on_dead_players = 0;  // audio clock calls for a player not (or no longer) alive
  std::uint64_t opens_waiting = 0;
  bool open_released = false;
  bool chapter_seek_released = false;
  std::uint64_t chapter_seeks_waiting = 0;
  std::vector<FfiSeekAdmissionReceiptV1> admissions;  // as handed back, in order
  std::uint64_t compressed_delivered = 0;

  // Clears everything but the load counters and lifecycle of a library that is still loaded.
  void reset_script();
  std::vector<std::string> calls_named(const std::string& prefix);
  std::size_t count_calls(const std::string& name);
  // Lets every blocked open go on (with the scripted result).
  void release_opens();
  bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Lets every blocked chapter seek go on.
  void release_chapter_seeks();
  // Settles an admitted seek: its landing receipt (kind, error) on a core thread.
  void settle_seek(OvraPlayer* player, const FfiSeekAdmissionReceiptV1& admission, std::uint32_t kind,
                   std::int32_t error);
  // Delivers a landing receipt as given (null: a NULL receipt) on a core thread.
  void deliver_landing(OvraPlayer* player, std::optional<FfiSeekLandingTerminalReceiptV1> receipt);
  // The same on the calling thread.
  void deliver_landing_here(OvraPlayer* player, const std::optional<FfiSeekLandingTerminalReceiptV1>& receipt);
  static FfiSeekLandingTerminalReceiptV1 landing_for(const FfiSeekAdmissionReceiptV1& admission, std::uint32_t kind,
                                                     std::int32_t error);

  // Runs `deliver` with the player's callbacks on a new thread under the delivery rules.
  void deliver(OvraPlayer* player, std::function<void(OvraPlayer*, const FfiCoreCallbacks&)> deliver);
  // Sends the script's compressed stream through the player's slot 12 on a core thread.
  void deliver_compressed_stream(OvraPlayer* player);
  // The newest player not yet destroyed, or null.
  OvraPlayer* newest_player();

  // The trampolines' bodies.
  void note(std::string call);
  // The same for a call on `player`, counting it when that player is not alive.
  void note_on_player(OvraPlayer* player, std::string call);
  void library_loaded();
  void library_unloaded();
  OvraPlayer* create(const FfiCoreConfig* config);
  void destroy(OvraPlayer* player);
  void request_abort(OvraPlayer* player);
  std::int32_t open(OvraPlayer* player, const char* url);
  void set_callbacks(OvraPlayer* player, const FfiCoreCallbacks* callbacks);
  std::int32_t set_landing(OvraPlayer* player, const FfiSeekLandingTerminalCallbackV1* registration);
  std::int32_t admit_seek(OvraPlayer* player, const FfiSeekAdmissionRequestV1* request,
                          FfiSeekAdmissionReceiptV1* receipt);
  std::int32_t seek_to_chapter(OvraPlayer* player, std::int32_t index);

 private:
  std::vector<FakePlayer*> players_;
  std::uint64_t next_player_id_ = 1;
  std::uint64_t next_seek_id_ = 1;
};

}  // namespace ovidra::testing

extern "C" ovidra::testing::FakeCoreProcess* ovidra_fake_core_process();
