// PlaybackCoreRegistry and PlaybackCoreState: each window that plays media has one state — its
// current core session, the snapshot the page polls, and the counters and locks that order opens
// and seeks in that window — kept in one registry by window label.
//
// Ownership: a state is a handful of shared references; copies (the registry's entry and every
// command's) work on the same objects, so a command clones the state out of the registry and
// lets the registry lock go at once. Commands still in flight finish on a removed state.
// Lock order within a window: the open coordinator or the seek lock, then `inner`, then the
// session's and the callback context's locks. The registry lock is never held with another.
// Counters only grow: the open counter is raised by every open request and every close, the seek
// counter also by every seek request; an open or seek is stale once its counter moved on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/error/command_error.h"
#include "common/runtime/poisonable.h"
#include "host/core_session.h"
#include "host/native_video_state.h"
#include "host/playback_snapshot.h"

namespace ovidra::coreovra {

struct CoreInner {
  PlaybackCoreSnapshot snapshot = PlaybackCoreSnapshot::unavailable(kCoreNotLoadedMessage);
  std::shared_ptr<CoreSession> session;
};

using InnerGuard = runtime::Poisonable<CoreInner>::Guard;

struct PlaybackCoreState {
  std::shared_ptr<runtime::Poisonable<CoreInner>> inner = std::make_shared<runtime::Poisonable<CoreInner>>();
  std::shared_ptr<std::atomic<std::uint64_t>> open_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<runtime::Poisonable<bool>> open_coordinator = std::make_shared<runtime::Poisonable<bool>>();
  std::shared_ptr<std::atomic<std::uint64_t>> seek_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::mutex> seek_lock = std::make_shared<std::mutex>();
  NativeVideoState native_video;  // the window's native view, shared with its sessions

  // Raises both counters and shuts the current session down (it stays installed until the
  // open that follows replaces it); returns the new open request id.
  std::uint64_t begin_open_request() const;
  // Raises the seek counter, then the open counter: seeks and opens in flight become stale.
  void supersede_in_flight() const;
};

class PlaybackCoreRegistry {
 public:
  explicit PlaybackCoreRegistry(CoreHostEnvironment environment = {});

  PlaybackCoreState for_window(std::string_view label);
  std::optional<PlaybackCoreState> get(std::string_view label);
  std::optional<PlaybackCoreState> remove(std::string_view label);
  std::vector<PlaybackCoreState> remove_all();

  const CoreHostEnvironment& environment() const { return environment_; }

 private:
  CoreHostEnvironment environment_;
  std::shared_ptr<runtime::Poisonable<std::unordered_map<std::string, PlaybackCoreState>>> windows_ =
      std::make_shared<runtime::Poisonable<std::unordered_map<std::string, PlaybackCoreState>>>();
};

// playback_core_state_unavailable when a holder of the window's CoreInner failed while holding
// it; callers lock `inner` and ask this before anything else.
std::optional<CommandError> inner_unusable(const InnerGuard& guard);

CommandError open_cancelled_error();
std::optional<CommandError> ensure_current_open_request(const PlaybackCoreState& state, std::uint64_t id);

CommandError session_unavailable_error();

}  // namespace ovidra::coreovra
