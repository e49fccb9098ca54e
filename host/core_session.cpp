/*
 * Builds a player, ties it to its callback context and takes it down again. load_core_api binds
 * the library and hands it to create_core_session, which takes the lease, creates the player,
 * registers the callbacks and only then wraps everything in a CoreSession. On the way down
 * shutdown stops delivery and requests an abort; the destructor then destroys the player before it
 * lets go of the lease, the library and the context that the callbacks point into.
 */
#include "host/core_session.h"

#include <dlfcn.h>

#include "host/core_callbacks.h"
#include "platform/video/hevc_sample_decoder.h"

namespace ovidra::coreovra {

namespace {

// These are bare function pointers that hold no reference to the library, so they may be called
// only while it stays mapped.
AudioClockBindings clock_bindings(const CoreApi& api) {
  return AudioClockBindings{api.ovra_update_audio_clock, api.ovra_set_external_clock, api.ovra_set_audio_output_active,
                            api.ovra_note_first_audible_audio_output, api.ovra_note_audio_clock_realign_observed};
}

}  // namespace

audio::AudioDevice& CoreHostEnvironment::device() const {
  return audio_device != nullptr ? *audio_device : audio::program_audio_device();
}

const runtime::Clock& CoreHostEnvironment::monotonic() const {
  return clock != nullptr ? *clock : runtime::system_clock();
}

CoreSession::CoreSession(std::shared_ptr<const CoreApi> api, std::string library_path, CoreGlobalLease lease,
                         std::unique_ptr<CoreCallbackContext> context, OvraPlayer* player)
    : api_(std::move(api)),
      library_path_(std::move(library_path)),
      lease_(std::move(lease)),
      context_(std::move(context)),
      player_(player) {}

// The order is spelled out because the members' own destruction, in reverse of their declaration,
// would free the context before the lease and the library reference.
CoreSession::~CoreSession() {
  shutdown(false);
  api_->ovra_destroy(player_);
  lease_.release();
  api_.reset();
  // The player's queues, decoders and buffers are gone.
  void (*const burst_ended)() = context_->allocation_burst_ended;
  // The function pointer was read out above because it is stored in the context freed here.
  context_.reset();
  burst_ended();
}

void CoreSession::shutdown(bool media_transition) {
  // The exchange lets exactly one caller through. The others return at once, perhaps before that
  // caller has finished the steps below.
  if (context_->shutdown.exchange(true)) return;
  {
    // A seek waiting for its landing reads the flag under this lock; taking it here means the
    // wake-up below cannot slip in between its check and its wait.
    std::lock_guard lock(context_->seek_landing_mutex);
  }
  context_->seek_landing_changed.notify_all();
  // Before the player can go: an audio frame that raced the flag above must not build a queue
  // whose buffers report to a destroyed player.
  context_->audio_output.close();
  context_->native_video.release_player(player_, media_transition);
  api_->ovra_note_video_output_invalidated(player_);
  // This is only a request: the player stays allocated until the destructor, so an operation that
  // still holds the session keeps a valid pointer.
  api_->ovra_request_abort(player_);
}

void lend_color_block_filler(const CoreApi& api) {
  // The function is looked up by name, so a core without it hands null to the setter here instead
  // of failing.
  video::set_color_block_filler(
      reinterpret_cast<video::ColorBlockFiller>(::dlsym(api.handle, "ovra_fill_video_color_metadata")));
}

void CoreSession::attach_native_clock() {
  // The view's own decoder describes its pictures with the core's colour-block function.
  lend_color_block_filler(*api_);
  // The view calls the core directly; its callback types differ only in the player's pointer type.
  context_->native_video.attach_clock(
      NativeClockBinding{reinterpret_cast<ovra_native_clock_fn>(api_->ovra_get_current_time), player_,
                         reinterpret_cast<ovra_native_player_fn>(api_->ovra_note_video_output_presented),
                         reinterpret_cast<ovra_native_frontier_fn>(api_->ovra_note_visible_video_frontier),
                         reinterpret_cast<ovra_native_player_fn>(api_->ovra_note_color_semantic_consumer_resolved),
                         reinterpret_cast<ovra_native_player_fn>(api_->ovra_note_color_semantic_consumer_unresolved)});
}

std::variant<std::shared_ptr<CoreSession>, CommandError> create_core_session(
    std::shared_ptr<const CoreApi> api, std::string library_path, const CoreHostEnvironment& environment,
    std::uint8_t profile, double start_position, NativeVideoState native_video) {
  // Kept in a local so that each early return below gives the unit back through the destructor.
  CoreGlobalLease lease = CoreGlobalLease::acquire(api);
  const SessionConfigInputs inputs{profile, start_position, hardware_acceleration_enabled(),
                                   native_video.is_available(), online_processor_count()};
  const FfiCoreConfig config = session_config(api->ovra_config_default(), inputs);
  OvraPlayer* player = api->ovra_create(&config);
  if (player == nullptr) {
    return CommandError{"playback_core_create_failed", "Ovidra Core 创建播放器实例失败", true};
  }

  auto context = std::make_unique<CoreCallbackContext>(environment.device(), environment.monotonic());
  context->native_video = std::move(native_video);
  // Stored before the callbacks are registered, so a callback that comes at once can already find
  // the clock.
  if (auto clock = context->core_clock.lock(); !clock.poisoned()) *clock = api->ovra_get_current_time;
  context->audio_output.bind_clock(clock_bindings(*api));
  const FfiCoreCallbacks callbacks = session_callbacks(context.get());
  api->ovra_set_callbacks(player, &callbacks);
  const FfiSeekLandingTerminalCallbackV1 landing = seek_landing_registration(context.get());
  const int32_t rc = api->ovra_set_seek_landing_terminal_callback_v1(player, &landing);
  if (rc != 0) {
    const FfiCoreCallbacks cleared{};
    // The player already holds callbacks whose user data is the context. They are replaced by an
    // empty set, and the player is destroyed, before the return frees that context.
    api->ovra_set_callbacks(player, &cleared);
    api->ovra_destroy(player);
    return CommandError{"playback_seek_terminal_registration_failed",
                        "Ovidra Core seek 终态回调注册失败，错误码 " + std::to_string(rc), false};
  }
  // std::make_shared cannot reach the private constructor; this function can, as a friend.
  return std::shared_ptr<CoreSession>(
      new CoreSession(std::move(api), std::move(library_path), std::move(lease), std::move(context), player));
}

std::variant<std::shared_ptr<CoreSession>, CommandError> load_core_api(const CoreHostEnvironment& environment,
                                                                       std::uint8_t profile, double start_position,
                                                                       NativeVideoState native_video) {
  std::variant<BoundCore, CommandError> bound = bind_core_library(environment.executable_path);
  // A failed bind returns before a lease is taken or a player exists, so there is nothing to undo.
  if (auto* error = std::get_if<CommandError>(&bound)) return std::move(*error);
  BoundCore& core = std::get<BoundCore>(bound);
  return create_core_session(std::move(core.api), std::move(core.library_path), environment, profile, start_position,
                             std::move(native_video));
}

}  // namespace ovidra::coreovra
