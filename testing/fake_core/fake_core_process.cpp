/*
 * Plays the part of a playback core from a script, so a host can be tested without the real one.
 * An entry point logs its call and answers with scripted results; a player goes out as an opaque
 * handle to a FakePlayer. The process mutex guards script, log and counters, while a player's
 * delivery mutex is held as one of its callbacks runs. Where both are held, the delivery mutex is
 * taken first. Blocked calls and waiting tests sleep on one condition variable.
 */
#include "testing/fake_core/fake_core_process.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ovidra::testing {

namespace {

// Undoes the cast made in create(). Nothing is checked, so the result may be dereferenced only
// while that player is alive.
FakePlayer* as_fake(OvraPlayer* player) { return reinterpret_cast<FakePlayer*>(player); }

}  // namespace

// Live players, their totals and the id counters carry on, so earlier ids do not come back.
// Clearing the two release flags lets scripted opens and chapter seeks block again.
void FakeCoreProcess::reset_script() {
  std::lock_guard lock(mutex);
  script = FakeCoreScript{};
  calls.clear();
  configs.clear();
  user_agents.clear();
  admissions.clear();
  calls_on_dead_players = 0;
  compressed_delivered = 0;
  open_released = false;
  chapter_seek_released = false;
}

std::vector<std::string> FakeCoreProcess::calls_named(const std::string& prefix) {
  std::lock_guard lock(mutex);
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    if (call.starts_with(prefix)) found.push_back(call);
  }
  return found;
}

// Accepts the name with or without arguments: "ovra_open" counts "ovra_open(a)" but not a longer
// name that starts the same way, which calls_named would return.
std::size_t FakeCoreProcess::count_calls(const std::string& name) {
  std::lock_guard lock(mutex);
  return std::size_t(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call == name || call.starts_with(name + "(");
  }));
}

void FakeCoreProcess::release_opens() {
  {
    std::lock_guard lock(mutex);
    // Stays set until reset_script, so a blocking open that arrives after the release passes
    // straight through.
    open_released = true;
  }
  changed.notify_all();
}

// Returns false if the time runs out with the predicate still false. The predicate runs with the
// mutex held: it may read the fields but must not call a method that locks, such as count_calls,
// since std::mutex is not recursive.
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

void FakeCoreProcess::note_on_player(OvraPlayer* player, std::string call) {
  {
    std::lock_guard lock(mutex);
    // Compares pointer values only, so a handle whose player was freed can be checked without
    // touching its memory. Null counts as dead too.
    if (std::find(players_.begin(), players_.end(), as_fake(player)) == players_.end()) ++calls_on_dead_players;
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

// Records the call before looking at the scripted failure, so a failed creation leaves its trace
// and entry n of configs and user_agents belong together. A null config is kept as zero bytes.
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

// Must not be called from one of the player's own callbacks: they run with the delivery mutex
// held, and this has to take it.
void FakeCoreProcess::destroy(OvraPlayer* handle) {
  if (handle == nullptr) return;
  FakePlayer* player = as_fake(handle);
  note("ovra_destroy");
  {
    // Waits for a running callback. Once destroyed is set, queued threads return without calling
    // anything and no new ones are added.
    std::lock_guard delivering(player->delivery);
    player->destroyed = true;
    player->callbacks = FfiCoreCallbacks{};
  }
  // Joined without the delivery mutex, because a queued thread has to take it before it can
  // finish.
  for (std::thread& delivery : player->deliveries) delivery.join();
  {
    std::lock_guard lock(mutex);
    std::erase(players_, player);
    ++players_destroyed;
  }
  changed.notify_all();
  delete player;
  // The hook is copied out and run unlocked, so it may call back into this object.
  std::function<void()> after_destroy;
  {
    std::lock_guard lock(mutex);
    after_destroy = script.after_destroy;
  }
  if (after_destroy) after_destroy();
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
  // Waiting gives up the mutex, which lets release_opens and request_abort in. If both have
  // happened, the abort decides the result.
  changed.wait(lock, [&] { return open_released || player->aborted; });
  --opens_waiting;
  return player->aborted ? OVRA_ERR_FAILED : script.open_result;
}

void FakeCoreProcess::set_callbacks(OvraPlayer* handle, const FfiCoreCallbacks* callbacks) {
  // Logged before the delivery mutex is taken, so a test can see the call while it still waits for
  // a running callback.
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
  // A scripted refusal or a null registration leaves the earlier landing callback in place.
  if (result != 0 || registration == nullptr) return result;
  FakePlayer* player = as_fake(handle);
  std::lock_guard delivering(player->delivery);
  player->landing = *registration;
  return 0;
}

// With a settlement scripted, this must not be called from a callback of the same player, because
// both ways of delivering take the delivery mutex.
std::int32_t FakeCoreProcess::admit_seek(OvraPlayer* player, const FfiSeekAdmissionRequestV1* request,
                                         FfiSeekAdmissionReceiptV1* receipt) {
  std::optional<FakeSeekSettlement> settlement;
  FfiSeekAdmissionReceiptV1 admitted{};
  {
    std::lock_guard lock(mutex);
    calls.push_back("ovra_admit_seek_v1(" + std::to_string(request != nullptr ? request->target_us : -1) + "," +
                    std::to_string(request != nullptr ? request->tolerance_us : -1) + ")");
    // A scripted refusal comes before the argument check, uses up no id and adds nothing to
    // admissions.
    if (script.admission_result != 0) return script.admission_result;
    if (request == nullptr || receipt == nullptr) return OVRA_ERR_INVALID;
    const std::uint64_t id = next_seek_id_++;
    // One id fills three fields and the next is one higher: the first seek carries 1, 1, 1 and 2.
    admitted = FfiSeekAdmissionReceiptV1{sizeof(FfiSeekAdmissionReceiptV1),
                                         1,
                                         1,
                                         OVRA_SEEK_DISPOSITION_ACTIVE,
                                         0,
                                         id,
                                         id,
                                         id,
                                         std::int64_t(id) + 1,
                                         request->target_us,
                                         request->tolerance_us};
    // Runs with the mutex held, so the edit must not call a locking method. The edited receipt is
    // both recorded and handed back.
    if (script.edit_admission) script.edit_admission(admitted);
    admissions.push_back(admitted);
    settlement = script.settlement;
  }
  changed.notify_all();
  *receipt = admitted;
  if (!settlement) return 0;
  // Built from the edited admission, so changed ids carry over into the landing.
  FfiSeekLandingTerminalReceiptV1 landing = landing_for(admitted, settlement->kind, settlement->error);
  if (settlement->edit) settlement->edit(landing);
  const std::optional<FfiSeekLandingTerminalReceiptV1> delivered =
      settlement->null_receipt ? std::nullopt : std::optional(landing);
  for (int copies = settlement->twice ? 2 : 1; copies > 0; --copies) {
    if (settlement->before_return) {
      deliver_landing_here(player, delivered);
    } else {
      deliver_landing(player, delivered);
    }
  }
  return 0;
}

// Echoes the admission's ids and target, which tie the landing to its seek. The struct takes error
// before kind, the reverse of the parameters.
FfiSeekLandingTerminalReceiptV1 FakeCoreProcess::landing_for(const FfiSeekAdmissionReceiptV1& admission,
                                                             std::uint32_t kind, std::int32_t error) {
  return FfiSeekLandingTerminalReceiptV1{sizeof(FfiSeekLandingTerminalReceiptV1),
                                         1,
                                         1,
                                         admission.seek_transaction_id,
                                         admission.operation_id,
                                         admission.seek_generation,
                                         admission.seek_epoch,
                                         admission.target_us,
                                         error,
                                         kind};
}

void FakeCoreProcess::settle_seek(OvraPlayer* player, const FfiSeekAdmissionReceiptV1& admission, std::uint32_t kind,
                                  std::int32_t error) {
  deliver_landing(player, landing_for(admission, kind, error));
}

void FakeCoreProcess::deliver_landing(OvraPlayer* handle, std::optional<FfiSeekLandingTerminalReceiptV1> receipt) {
  FakePlayer* player = as_fake(handle);
  std::lock_guard delivering(player->delivery);
  if (player->destroyed) return;
  // Added under the delivery mutex, so destroy either finds the thread to join or has already set
  // destroyed. The thread's callback waits until this method lets go.
  player->deliveries.emplace_back([this, handle, receipt] { deliver_landing_here(handle, receipt); });
}

void FakeCoreProcess::deliver_landing_here(OvraPlayer* handle,
                                           const std::optional<FfiSeekLandingTerminalReceiptV1>& receipt) {
  FakePlayer* player = as_fake(handle);
  std::lock_guard running(player->delivery);
  if (player->destroyed || player->landing.callback == nullptr) return;
  // The time moves before the callback, which can then read the target: 2500000 microseconds
  // become 2.5 seconds. The process mutex is free again when the callback runs.
  if (receipt && receipt->terminal_kind == OVRA_SEEK_LANDED) {
    std::lock_guard lock(mutex);
    script.current_time = double(receipt->target_us) / 1e6;
  }
  player->landing.callback(handle, receipt ? &*receipt : nullptr, player->landing.user_data);
}

std::int32_t FakeCoreProcess::seek_to_chapter(OvraPlayer* handle, std::int32_t index) {
  std::unique_lock lock(mutex);
  calls.push_back("ovra_seek_to_chapter(" + std::to_string(index) + ")");
  changed.notify_all();
  if (script.block_chapter_seek) {
    ++chapter_seeks_waiting;
    changed.notify_all();
    // An abort ends the wait but, unlike in open, leaves the scripted result as it is.
    changed.wait(lock, [&] { return chapter_seek_released || as_fake(handle)->aborted; });
    --chapter_seeks_waiting;
  }
  return script.chapter_result;
}

void FakeCoreProcess::release_chapter_seeks() {
  {
    std::lock_guard lock(mutex);
    chapter_seek_released = true;
  }
  changed.notify_all();
}

void FakeCoreProcess::deliver(OvraPlayer* handle, std::function<void(OvraPlayer*, const FfiCoreCallbacks&)> deliver) {
  FakePlayer* player = as_fake(handle);
  std::lock_guard delivering(player->delivery);
  if (player->destroyed) return;
  player->deliveries.emplace_back([player, handle, deliver = std::move(deliver)] {
    std::lock_guard running(player->delivery);
    if (player->destroyed) return;
    // Reads the table when the thread runs, not when it was queued. It may have been emptied
    // since, so the function must test a pointer before calling it.
    deliver(handle, player->callbacks);
  });
}

void FakeCoreProcess::deliver_compressed_stream(OvraPlayer* player) {
  std::vector<FakeCompressedPacket> stream;
  {
    std::lock_guard lock(mutex);
    stream = script.compressed_stream;
  }
  // The whole stream is one delivery, so set_callbacks and destroy wait until its last packet is
  // through.
  deliver(player, [this, stream = std::move(stream)](OvraPlayer* p, const FfiCoreCallbacks& callbacks) {
    for (const FakeCompressedPacket& unit : stream) {
      FfiCompressedVideoPacket packet{};
      // The pointers lead into the captured copy and end with this delivery. An empty buffer
      // becomes null with size 0.
      packet.data = unit.data.empty() ? nullptr : unit.data.data();
      packet.size = static_cast<std::int32_t>(unit.data.size());
      packet.pts = unit.pts;
      packet.dts = unit.dts;
      packet.duration = unit.duration;
      packet.keyframe = unit.keyframe;
      packet.presentation_class = unit.presentation_class;
      packet.seek_generation = unit.seek_generation;
      packet.hvcc = unit.hvcc.empty() ? nullptr : unit.hvcc.data();
      packet.hvcc_size = static_cast<std::int32_t>(unit.hvcc.size());
      packet.dvcc = unit.dvcc.empty() ? nullptr : unit.dvcc.data();
      packet.dvcc_size = static_cast<std::uint32_t>(unit.dvcc.size());
      packet.coded_width = unit.coded_width;
      packet.coded_height = unit.coded_height;
      packet.config_generation = unit.config_generation;
      if (callbacks.on_compressed_video_packet) callbacks.on_compressed_video_packet(p, &packet, callbacks.user_data);
      {
        // Counted once the callback has returned, and also when the table has none.
        std::lock_guard lock(mutex);
        ++compressed_delivered;
      }
      changed.notify_all();
    }
  });
}

OvraPlayer* FakeCoreProcess::newest_player() {
  std::lock_guard lock(mutex);
  return players_.empty() ? nullptr : reinterpret_cast<OvraPlayer*>(players_.back());
}

}  // namespace ovidra::testing

// Default visibility keeps the symbol exported in a build that hides symbols. The static is
// initialized once even if several threads make the first call.
extern "C" __attribute__((visibility("default"))) ovidra::testing::FakeCoreProcess* ovidra_fake_core_process() {
  static auto* const process = new ovidra::testing::FakeCoreProcess();  // outlives every library load
  return process;
}
