// The host's callbacks of libOvidraCore: the 14-slot table and the seek-landing registration a
// session hands to its player, with the session's CoreCallbackContext as user data.
//
// Each callback runs on a core thread with no core lock held, records into the context under the
// group's own lock and returns at once; none calls back into the core except the audio output's
// clock feedback. With the context's shutdown flag set, cues and audio are ignored; state,
// buffering, preparation, error and diagnostic callbacks keep recording until the player is gone.
// Slot 1 (video frames) records where the delivered picture stands (the snapshot's
// bufferedUntil) and hands the frame to the window's native view; without one (or when the view
// declines it) the frame is paced to the core's clock (sleeping at most 0.25 s on the core's video
// thread) and offered as the page's fallback frame (fallback_frame.h). Slot 12 (compressed Dolby
// Vision packets) hands each packet to the window's native view and does nothing while no view
// exists; slots 7 and 9 stay empty (the commands pull that information).
#pragma once

#include "core/include/ovidra_core.h"
#include "host/callback_context.h"

namespace ovidra::coreovra {

FfiCoreCallbacks session_callbacks(CoreCallbackContext* context);
FfiSeekLandingTerminalCallbackV1 seek_landing_registration(CoreCallbackContext* context);

void on_state_changed(OvraPlayer* player, int32_t state, void* context);
void on_video_frame(OvraPlayer* player, const FfiVideoFrame* frame, void* context);
void on_audio_frame(OvraPlayer* player, const FfiAudioFrame* frame, void* context);
void on_position(OvraPlayer* player, double position, double duration, void* context);
void on_buffering(OvraPlayer* player, float progress, void* context);
void on_prepare_progress(OvraPlayer* player, int32_t stage, float progress, void* context);
void on_error(OvraPlayer* player, int32_t code, const char* message, void* context);
void on_subtitle_event(OvraPlayer* player, const FfiSubtitleEvent* event, void* context);
void on_diagnostic(OvraPlayer* player, const char* name, const FfiDiagnosticField* fields, int32_t count,
                   void* context);
// A positive answer of the view marks the first video frame; a negative one sets the last event
// "compressed_dolby_vision_packet_rejected"; 0 (waiting for a keyframe) changes nothing.
void on_compressed_video_packet(OvraPlayer* player, const FfiCompressedVideoPacket* packet, void* context);
void on_compressed_dolby_vision_lane_action(OvraPlayer* player, int32_t action, const char* reason, void* context);
void on_seek_landing_terminal(OvraPlayer* player, const FfiSeekLandingTerminalReceiptV1* receipt, void* context);

}  // namespace ovidra::coreovra
