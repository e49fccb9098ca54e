// The fake libOvidraCore: the 42 entry points the host binds, each a trampoline into the test
// executable's FakeCoreProcess (fake_core_process.h). Built twice: complete, and without the
// last bound entry point (OVIDRA_FAKE_CORE_WITHOUT_LAST) for the missing-symbol case.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "core/engine/config_defaults.h"
#include "testing/fake_core/fake_core_process.h"

namespace {

using ovidra::testing::FakeCoreProcess;

// Finds the test executable's process object by name at run time, so the library needs no
// link-time reference to it. The executable must export the symbol dynamically for RTLD_DEFAULT to
// find it. The lookup runs once, on first use, which is normally the load hook below; a failure
// ends the program with a message instead of leaving later calls without a target.
FakeCoreProcess& process() {
  using Lookup = FakeCoreProcess* (*)();
  static FakeCoreProcess* const found = [] {
    auto lookup = reinterpret_cast<Lookup>(dlsym(RTLD_DEFAULT, "ovidra_fake_core_process"));
    if (lookup == nullptr) {
      std::fputs("fake core: the executable does not export ovidra_fake_core_process\n", stderr);
      std::abort();
    }
    return lookup();
  }();
  return *found;
}

// %g keeps six significant digits and drops trailing zeros, so a test must expect
// "ovra_set_rate(1.5)" for 1.5, "(2)" for 2.0 and "(123.457)" for 123.4567.
std::string with_number(const char* name, double value) {
  char text[96];
  std::snprintf(text, sizeof(text), "%s(%g)", name, value);
  return text;
}

// Copies one script field under the lock and returns the copy, so a test may change the script
// while the host is calling. Two calls lock separately and may see different versions of the
// script.
template <class T>
T scripted(T ovidra::testing::FakeCoreScript::*field) {
  std::lock_guard lock(process().mutex);
  return process().script.*field;
}

// The loader runs this when the library is mapped in, and the destructor hook when it is unloaded
// or the program exits. Opening a library that is already loaded does not run it again, so these
// hooks follow real loads rather than dlopen calls.
__attribute__((constructor)) void fake_core_loaded() { process().library_loaded(); }
__attribute__((destructor)) void fake_core_unloaded() { process().library_unloaded(); }

}  // namespace

extern "C" {

void ovra_global_init(void) {
  FakeCoreProcess& p = process();
  // One lock covers the counter and both lists, so a test holding the mutex never sees the count
  // without its entries.
  std::lock_guard lock(p.mutex);
  ++p.inits;
  p.lifecycle.push_back("init");
  p.calls.push_back("ovra_global_init");
}

void ovra_global_deinit(void) {
  FakeCoreProcess& p = process();
  std::lock_guard lock(p.mutex);
  ++p.deinits;
  p.lifecycle.push_back("deinit");
  p.calls.push_back("ovra_global_deinit");
}

// Comes from the engine's own defaults rather than the script, so the host starts from the same
// values the engine code defines.
FfiCoreConfig ovra_config_default(void) { return ovra::engine::default_core_config(); }

OvraPlayer* ovra_create(const FfiCoreConfig* config) { return process().create(config); }
void ovra_request_abort(OvraPlayer* player) { process().request_abort(player); }
void ovra_destroy(OvraPlayer* player) { process().destroy(player); }
int32_t ovra_open(OvraPlayer* player, const char* url) { return process().open(player, url); }
// Player and context are both ignored: only the name is noted and the result comes from the
// script. ovra_open, in contrast, hands its arguments to the process object.
int32_t ovra_open_with_context(OvraPlayer*, const FfiOpenContext*) {
  process().note("ovra_open_with_context");
  return scripted(&ovidra::testing::FakeCoreScript::open_result);
}
void ovra_play(OvraPlayer*) { process().note("ovra_play"); }
void ovra_pause(OvraPlayer*) { process().note("ovra_pause"); }
void ovra_stop(OvraPlayer*) { process().note("ovra_stop"); }
// Makes no note, unlike ovra_get_current_time, so state polls are not reported to the process
// object.
uint32_t ovra_get_state(OvraPlayer*) { return scripted(&ovidra::testing::FakeCoreScript::state); }
double ovra_get_current_time(OvraPlayer*) {
  process().note("ovra_get_current_time");
  return scripted(&ovidra::testing::FakeCoreScript::current_time);
}
float ovra_get_rate(OvraPlayer*) { return scripted(&ovidra::testing::FakeCoreScript::rate); }
void ovra_note_video_output_presented(OvraPlayer*) { process().note("ovra_note_video_output_presented"); }
void ovra_note_video_output_invalidated(OvraPlayer*) { process().note("ovra_note_video_output_invalidated"); }
// Empty, but it has to exist: the host binds entry points by name and would find this symbol
// missing otherwise.
void ovra_note_color_semantic_consumer_resolved(OvraPlayer*) {}
void ovra_note_color_semantic_consumer_unresolved(OvraPlayer*) {}
double ovra_get_duration(OvraPlayer*) { return scripted(&ovidra::testing::FakeCoreScript::duration); }
FfiMediaInfo ovra_get_media_info(OvraPlayer*) {
  process().note("ovra_get_media_info");
  // The script field is dereferenced, so it must hold a value before the host asks. The lock
  // covers copying the field, not copying the structure behind it.
  return *scripted(&ovidra::testing::FakeCoreScript::media_info);
}
FfiPlaybackCapabilityMatrix ovra_get_playback_capability_matrix(OvraPlayer*) {
  return scripted(&ovidra::testing::FakeCoreScript::capability_matrix);
}
FfiPlaybackInteractionPolicy ovra_get_playback_interaction_policy(OvraPlayer*) {
  return scripted(&ovidra::testing::FakeCoreScript::interaction_policy);
}
FfiPlaybackRenderContract ovra_get_playback_render_contract(OvraPlayer*) {
  return scripted(&ovidra::testing::FakeCoreScript::render_contract);
}
FfiCoreDiagnosticsSnapshot ovra_get_core_diagnostics_snapshot(OvraPlayer*) {
  return scripted(&ovidra::testing::FakeCoreScript::diagnostics);
}
FfiDiscInfo ovra_get_disc_info(OvraPlayer*) { return *scripted(&ovidra::testing::FakeCoreScript::disc_info); }
void ovra_set_callbacks(OvraPlayer* player, const FfiCoreCallbacks* callbacks) {
  process().set_callbacks(player, callbacks);
}
int32_t ovra_admit_seek_v1(OvraPlayer* player, const FfiSeekAdmissionRequestV1* request,
                           FfiSeekAdmissionReceiptV1* receipt) {
  return process().admit_seek(player, request, receipt);
}
int32_t ovra_set_seek_landing_terminal_callback_v1(OvraPlayer* player,
                                                   const FfiSeekLandingTerminalCallbackV1* registration) {
  return process().set_landing(player, registration);
}
void ovra_set_frame_duration(OvraPlayer*, double seconds) {
  process().note(with_number("ovra_set_frame_duration", seconds));
}
void ovra_note_visible_video_frontier(OvraPlayer*, int64_t, double) {}
// The rate is widened to double for the text; rounding to six digits hides the float's error, so
// 1.1f still reads "1.1".
void ovra_set_rate(OvraPlayer*, float rate) { process().note(with_number("ovra_set_rate", double(rate))); }
void ovra_set_volume(OvraPlayer*, float volume) { process().note(with_number("ovra_set_volume", double(volume))); }
int32_t ovra_select_audio_track(OvraPlayer*, int32_t track) {
  // Noted before the result is read, so a selection scripted to fail is reported as well.
  process().note(with_number("ovra_select_audio_track", track));
  return scripted(&ovidra::testing::FakeCoreScript::select_audio_result);
}
int32_t ovra_select_subtitle_track(OvraPlayer*, int32_t track) {
  process().note(with_number("ovra_select_subtitle_track", track));
  return scripted(&ovidra::testing::FakeCoreScript::select_subtitle_result);
}
int32_t ovra_seek_to_chapter(OvraPlayer* player, int32_t index) { return process().seek_to_chapter(player, index); }
int32_t ovra_load_external_subtitle(OvraPlayer*, const char* source, const char* language, const char* title,
                                    int32_t* asset_id) {
  // The three strings are appended directly and must not be null. A call may read
  // "ovra_load_external_subtitle(a.srt,en,English)".
  process().note(std::string("ovra_load_external_subtitle(") + source + "," + language + "," + title + ")");
  const int32_t result = scripted(&ovidra::testing::FakeCoreScript::load_subtitle_result);
  // The id is written only when the scripted result is 0; on failure the caller's variable keeps
  // its old value. A caller that doesn't want the id may pass null.
  if (result == 0 && asset_id != nullptr) *asset_id = scripted(&ovidra::testing::FakeCoreScript::external_asset_id);
  return result;
}
int32_t ovra_select_external_subtitle(OvraPlayer*, int32_t asset_id) {
  process().note(with_number("ovra_select_external_subtitle", asset_id));
  return scripted(&ovidra::testing::FakeCoreScript::select_external_result);
}
void ovra_update_audio_clock(OvraPlayer* player, double seconds) {
  // From here on the audio calls pass the player along with the text, where the setters above drop
  // it.
  process().note_on_player(player, with_number("ovra_update_audio_clock", seconds));
}
void ovra_set_external_clock(OvraPlayer* player, int32_t enabled) {
  // The flag is written as a number, so switching on with 1 reads "ovra_set_external_clock(1)".
  process().note_on_player(player, with_number("ovra_set_external_clock", enabled));
}
void ovra_set_audio_output_active(OvraPlayer* player, int32_t active) {
  process().note_on_player(player, with_number("ovra_set_audio_output_active", active));
}
void ovra_note_first_audible_audio_output(OvraPlayer* player) {
  process().note_on_player(player, "ovra_note_first_audible_audio_output");
}
#ifndef OVIDRA_FAKE_CORE_WITHOUT_LAST
// The guard around this must enclose whichever entry point the host binds last. The seconds
// argument is ignored, so the note holds the name alone, and the result is 0 regardless of the
// script.
int32_t ovra_note_audio_clock_realign_observed(OvraPlayer* player, double) {
  process().note_on_player(player, "ovra_note_audio_clock_realign_observed");
  return 0;
}
#endif

}  // extern "C"
