// HostedPlayer: one libOvidraCore player driven by a RecordingHost, torn down the way a host
// must: the host's audio play-out ends first, then the player is aborted and destroyed (the host
// still sees the final Stopped state), then the host goes.
//
// The first HostedPlayer of the process calls ovra_global_init. Calls are made from the test
// thread; the player itself may still be stopped or destroyed from inside a callback through
// the host's actions, after which release() tells this object that the handle is gone.
#pragma once

#include <memory>
#include <string>

#include "core/include/ovidra_core.h"
#include "testing/host/recording_host.h"

namespace ovidra::testing {

class HostedPlayer {
 public:
  explicit HostedPlayer(const FfiCoreConfig& config, RecordingHost::Options options = {});
  HostedPlayer();
  ~HostedPlayer();
  HostedPlayer(const HostedPlayer&) = delete;
  HostedPlayer& operator=(const HostedPlayer&) = delete;

  OvraPlayer* get() const { return player_; }
  RecordingHost& host() { return *host_; }

  int32_t open(const std::string& url) { return ovra_open(player_, url.c_str()); }
  void play() { ovra_play(player_); }
  // Lets go of a producer held in the audio callback, then stops the player.
  void stop();
  // Destroys the player now (idempotent).
  void destroy();
  // The player was destroyed elsewhere (from a callback); forget the handle.
  void release() { player_ = nullptr; }

 private:
  std::unique_ptr<RecordingHost> host_;
  OvraPlayer* player_ = nullptr;
};

// The defaults with hardware decoding off, as on a machine without a decoder device.
FfiCoreConfig test_config();

}  // namespace ovidra::testing
