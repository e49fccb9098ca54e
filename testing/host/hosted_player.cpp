/*
 * Pairs a player with a recording host that is attached before the caller can open anything, and
 * on teardown frees the host's audio side before ending the player.
 */
#include "testing/host/hosted_player.h"

#include <mutex>
#include <stdexcept>

namespace ovidra::testing {
namespace {

void ensure_core_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { ovra_global_init(); });
}

}  // namespace

FfiCoreConfig test_config() {
  FfiCoreConfig config = ovra_config_default();
  config.hwaccel = 0;
  return config;
}

HostedPlayer::HostedPlayer() : HostedPlayer(test_config()) {}

HostedPlayer::HostedPlayer(const FfiCoreConfig& config, RecordingHost::Options options)
    : host_(std::make_unique<RecordingHost>(options)) {
  ensure_core_initialised();
  player_ = ovra_create(&config);
  if (!player_) throw std::runtime_error("ovra_create failed");
  host_->attach(player_);
}

HostedPlayer::~HostedPlayer() { destroy(); }

void HostedPlayer::stop() {
  host_->reset_audio();
  ovra_stop(player_);
}

void HostedPlayer::destroy() {
  host_->stop_audio();
  // Null after an earlier destroy() or a release(), so the handle is not destroyed twice.
  if (!player_) return;
  ovra_request_abort(player_);
  ovra_destroy(player_);
  player_ = nullptr;
}

}  // namespace ovidra::testing
