// CoreSession: one player instance of the core, made for one medium in one window.
//
// create_core_session takes a lease of the core's process state, creates the player with the
// session configuration, and registers the callbacks and the seek-landing callback with the
// session's CoreCallbackContext as user data; nothing of a failed attempt remains. load_core_api
// first binds the library (core_api.h). Both block (loader, core); run them on the blocking pool.
//
// Ownership: shared (std::shared_ptr) by the window's state while it is the current session and
// by every operation in flight on it. The last reference tears it down: shutdown, ovra_destroy,
// the lease released (possibly ovra_global_deinit), the library reference released (possibly
// dlclose), then the context freed — the player dies while the library is mapped, and the context
// outlives every callback — and last the heap the player freed handed back (the context's
// allocation_burst_ended). shutdown() may run from several threads; exactly one does the work.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/error/command_error.h"
#include "common/json/value.h"
#include "common/runtime/clock.h"
#include "common/runtime/poisonable.h"
#include "host/callback_context.h"
#include "host/core_api.h"
#include "host/core_config.h"
#include "host/cloud_open_context.h"
#include "host/core_global_lease.h"
#include "platform/audio/audio_queue.h"

namespace ovidra::coreovra {

// Where sessions find the library, which audio device they play on and which clock they read.
struct CoreHostEnvironment {
  ExecutablePathProvider executable_path = running_executable_path;
  audio::AudioDevice* audio_device = nullptr;  // null: the program's device
  const runtime::Clock* clock = nullptr;       // null: the system clock

  audio::AudioDevice& device() const;
  const runtime::Clock& monotonic() const;
};

using cloud115::VideoQuality;

struct SourceRecord {
  std::string path;
  std::uint8_t buffer_profile = kLocalBufferProfile;
  std::optional<CloudOpenContext> cloud;
};

// Hands the core's colour-block function to the pictures decoded outside it (the native view's
// decoder, stills); the library must stay loaded while they may call it.
void lend_color_block_filler(const CoreApi& api);

class CoreSession {
 public:
  ~CoreSession();
  CoreSession(const CoreSession&) = delete;
  CoreSession& operator=(const CoreSession&) = delete;

  // Stops the session from delivering anything further; once per session. `media_transition`:
  // a new medium replaces this one in the same window.
  void shutdown(bool media_transition);
  // Hands the core's clock and notes to the window's native view (now, or when it is installed).
  void attach_native_clock();

  const CoreApi& api() const { return *api_; }
  const std::shared_ptr<const CoreApi>& api_reference() const { return api_; }
  OvraPlayer* player() const { return player_; }
  CoreCallbackContext& context() const { return *context_; }
  const std::string& library_path() const { return library_path_; }

  runtime::Poisonable<std::optional<std::string>> media_path;
  // Whether the medium is a web URL, known from before the core's open (the media path only once
  // it succeeded): the words for a failure the core reports while it opens fit the source.
  std::atomic<bool> remote_media{false};
  runtime::Poisonable<std::optional<SourceRecord>> source;
  runtime::Poisonable<std::optional<VideoQuality>> active_quality;

 private:
  friend std::variant<std::shared_ptr<CoreSession>, CommandError> create_core_session(
      std::shared_ptr<const CoreApi> api, std::string library_path, const CoreHostEnvironment& environment,
      std::uint8_t profile, double start_position, NativeVideoState native_video);
  CoreSession(std::shared_ptr<const CoreApi> api, std::string library_path, CoreGlobalLease lease,
              std::unique_ptr<CoreCallbackContext> context, OvraPlayer* player);

  std::shared_ptr<const CoreApi> api_;
  std::string library_path_;
  CoreGlobalLease lease_;
  std::unique_ptr<CoreCallbackContext> context_;
  OvraPlayer* player_;
};

std::variant<std::shared_ptr<CoreSession>, CommandError> create_core_session(
    std::shared_ptr<const CoreApi> api, std::string library_path, const CoreHostEnvironment& environment,
    std::uint8_t profile, double start_position, NativeVideoState native_video = {});

// `native_video`: the window's view slot; a fresh one (no view) for silent sessions.
std::variant<std::shared_ptr<CoreSession>, CommandError> load_core_api(const CoreHostEnvironment& environment,
                                                                       std::uint8_t profile, double start_position,
                                                                       NativeVideoState native_video = {});

}  // namespace ovidra::coreovra
