// CoreApi: libOvidraCore bound at run time. The program never links the core; every open of a
// medium opens the library file by name and resolves the 42 entry points the host uses, in a
// fixed order, into one immutable table.
//
// Ownership: shared by every session made from it (std::shared_ptr); the last reference closes
// the loader handle (dlclose). The loader counts repeated opens of one file, so the library stays
// mapped while any CoreApi of it is alive.
// Failures: bind_core_library answers the CommandError of the first failure: no library found,
// none loadable (the last loader error), or a missing entry point (its name; the handle is
// closed again). Blocking (the loader); any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error/command_error.h"
#include "core/include/ovidra_core.h"

namespace ovidra::coreovra {

// The bound entry points, in load order.
#define OVIDRA_CORE_ENTRY_POINTS(X)               \
  X(ovra_global_init)                             \
  X(ovra_global_deinit)                           \
  X(ovra_config_default)                          \
  X(ovra_create)                                  \
  X(ovra_request_abort)                           \
  X(ovra_destroy)                                 \
  X(ovra_open)                                    \
  X(ovra_open_with_context)                       \
  X(ovra_play)                                    \
  X(ovra_pause)                                   \
  X(ovra_stop)                                    \
  X(ovra_get_state)                               \
  X(ovra_get_current_time)                        \
  X(ovra_get_rate)                                \
  X(ovra_note_video_output_presented)             \
  X(ovra_note_video_output_invalidated)           \
  X(ovra_note_color_semantic_consumer_resolved)   \
  X(ovra_note_color_semantic_consumer_unresolved) \
  X(ovra_get_duration)                            \
  X(ovra_get_media_info)                          \
  X(ovra_get_playback_capability_matrix)          \
  X(ovra_get_playback_interaction_policy)         \
  X(ovra_get_playback_render_contract)            \
  X(ovra_get_core_diagnostics_snapshot)           \
  X(ovra_get_disc_info)                           \
  X(ovra_set_callbacks)                           \
  X(ovra_admit_seek_v1)                           \
  X(ovra_set_seek_landing_terminal_callback_v1)   \
  X(ovra_set_frame_duration)                      \
  X(ovra_note_visible_video_frontier)             \
  X(ovra_set_rate)                                \
  X(ovra_set_volume)                              \
  X(ovra_select_audio_track)                      \
  X(ovra_select_subtitle_track)                   \
  X(ovra_seek_to_chapter)                         \
  X(ovra_load_external_subtitle)                  \
  X(ovra_select_external_subtitle)                \
  X(ovra_update_audio_clock)                      \
  X(ovra_set_external_clock)                      \
  X(ovra_set_audio_output_active)                 \
  X(ovra_note_first_audible_audio_output)         \
  X(ovra_note_audio_clock_realign_observed)

struct CoreApi {
#define OVIDRA_CORE_ENTRY_FIELD(name) decltype(&::name) name = nullptr;
  OVIDRA_CORE_ENTRY_POINTS(OVIDRA_CORE_ENTRY_FIELD)
#undef OVIDRA_CORE_ENTRY_FIELD
  void* handle = nullptr;

  CoreApi() = default;
  CoreApi(const CoreApi&) = delete;
  CoreApi& operator=(const CoreApi&) = delete;
  ~CoreApi();
};

// The names of the bound entry points, in load order (42).
std::span<const std::string_view> core_entry_point_names();

inline constexpr std::string_view kCoreLibraryFileName = "libOvidraCore.so";

// The running executable's path; nothing when the system cannot say.
using ExecutablePathProvider = std::function<std::optional<std::filesystem::path>()>;
std::optional<std::filesystem::path> running_executable_path();

// Where the library is looked for, in order: the executable's grandparent joined with
// "Resources/<file>" and "Resources/resources/<file>" (when it has one), then beside the executable.
std::vector<std::filesystem::path> core_library_candidates(const std::filesystem::path& executable);

struct BoundCore {
  std::shared_ptr<const CoreApi> api;
  std::string library_path;
};

std::variant<BoundCore, CommandError> bind_core_library(const ExecutablePathProvider& executable_path);

// One dlsym of one name; playback_core_abi_mismatch naming it when missing.
std::variant<void*, CommandError> load_symbol(void* handle, std::string_view name);

}  // namespace ovidra::coreovra
