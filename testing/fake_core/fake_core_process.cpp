#include "testing/fake_core/fake_core_process.h"

#include <algorithm>
#include <cstring>

namespace ovidra::testing {

namespace {

FakePlayer* as_fake(OvraPlayer* player) { return reinterpret_cast<FakePlayer*>(player); }

}  // namespace

void FakeCoreProcess::reset_script() {
  std::lock_guard lock(mutex);
  script = FakeCoreScript{};
  calls.clear();
  configs.clear();
  user_agents.clear();
  open_released = false;
}

std::vector<std::string> FakeCoreProcess::calls_named(const std::string& prefix) {
  std::lock_guard lock(mutex);
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    if (call.starts_with(prefix)) found.push_back(call);
  }
  return found;
}

std::size_t FakeCoreProcess::count_calls(const std::string& name) {
  std::lock_guard lock(mutex);
  return std::size_t(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call == name || call.starts_with(name + "(");
  }));
}

void FakeCoreProcess::release_opens() {
  {
    std::lock_guard lock(mutex);
    open_released = true;
  }
  changed.notify_all();
}

bool FakeCoreProcess::wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, predicate);
}

void FakeCoreProcess::note(std::string call) {
  {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  changed.notify_all();
}

void FakeCoreProcess::library_loaded() {
  std::lock_guard lock(mutex);
  ++loads;
  lifecycle.push_back("load");
}

void FakeCoreProcess::library_unloaded() {
  std::lock_guard lock(mutex);
  ++unloads;
  lifecycle.push_back("unload");
}

OvraPlayer* FakeCoreProcess::create(const FfiCoreConfig* config) {
  std::lock_guard lock(mutex);
  calls.push_back("ovra_create");
  std::array<std::uint8_t, sizeof(FfiCoreConfig)> bytes{};
  if (config != nullptr) std::memcpy(bytes.data(), config, sizeof(FfiCoreConfig));
  configs.push_back(bytes);
  user_agents.push_back(config != nullptr && config->user_agent != nullptr ? config->user_agent : "");
  if (script.create_fails) return nullptr;
  auto* player = new FakePlayer();
  player->id = next_player_id_++;
  players_.push_back(player);
  ++players_created;
  return reinterpret_cast<OvraPlayer*>(player);
}

void FakeCoreProcess::destroy(OvraPlayer* handle) {
  if (handle == nullptr) return;
  FakePlayer* player = as_fake(handle);
  note("ovra_destroy");
  {
    std::lock_guard delivering(player->delivery);
    player->destroyed = true;
    player->callbacks = FfiCoreCallbacks{};
  }
  for (std::thread& delivery : player->deliveries) delivery.join();
  {
    std::lock_guard lock(mutex);
    std::erase(players_, player);
    ++players_destroyed;
  }
  changed.notify_all();
  delete player;
}

void FakeCoreProcess::request_abort(OvraPlayer* handle) {
  {
    std::lock_guard lock(mutex);
    calls.push_back("ovra_request_abort");
    if (handle != nullptr) as_fake(handle)->aborted = true;
  }
  changed.notify_all();
}

std::int32_t FakeCoreProcess::open(OvraPlayer* handle, const char* url) {
  std::unique_lock lock(mutex);
  calls.push_back(std::string("ovra_open(") + (url != nullptr ? url : "") + ")");
  FakePlayer* player = as_fake(handle);
  if (!script.block_open) return script.open_result;
  ++opens_waiting;
  changed.notify_all();
  changed.wait(lock, [&] { return open_released || player->aborted; });
  --opens_waiting;
  return player->aborted ? OVRA_ERR_FAILED : script.open_result;
}

void FakeCoreProcess::set_callbacks(OvraPlayer* handle, const FfiCoreCallbacks* callbacks) {
  note(callbacks != nullptr && callbacks->on_state != nullptr ? "ovra_set_callbacks" : "ovra_set_callbacks(null)");
  FakePlayer* player = as_fake(handle);
  std::lock_guard delivering(player->delivery);
  player->callbacks = callbacks != nullptr ? *callbacks : FfiCoreCallbacks{};
}

std::int32_t FakeCoreProcess::set_landing(OvraPlayer* handle, const FfiSeekLandingTerminalCallbackV1* registration) {
  note("ovra_set_seek_landing_terminal_callback_v1");
  std::int32_t result = 0;
  {
    std::lock_guard lock(mutex);
    result = script.landing_registration_result;
  }
  if (result != 0 || registration == nullptr) return result;
  FakePlayer* player = as_fake(handle);
  std::lock_guard delivering(player->delivery);
  player->landing = *registration;
  return 0;
}

void FakeCoreProcess::deliver(OvraPlayer* handle, std::function<void(OvraPlayer*, const FfiCoreCallbacks&)> deliver) {
  FakePlayer* player = as_fake(handle);
  std::lock_guard delivering(player->delivery);
  if (player->destroyed) return;
  player->deliveries.emplace_back([player, handle, deliver = std::move(deliver)] {
    std::lock_guard running(player->delivery);
    if (player->destroyed) return;
    deliver(handle, player->callbacks);
  });
}

OvraPlayer* FakeCoreProcess::newest_player() {
  std::lock_guard lock(mutex);
  return players_.empty() ? nullptr : reinterpret_cast<OvraPlayer*>(players_.back());
}

}  // namespace ovidra::testing

extern "C" __attribute__((visibility("default"))) ovidra::testing::FakeCoreProcess* ovidra_fake_core_process() {
  static auto* const process = new ovidra::testing::FakeCoreProcess();  // outlives every library load
  return process;
}
