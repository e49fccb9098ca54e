/* The native video layer as plain C entry points over opaque handles.
 *
 * A handle is one native video view: it takes the player core's decoded frames (possibly blocking
 * the core's video thread while 8 frames are held), shows each when the display's timebase, steered
 * to the core's clock every 16 ms, reaches it, and reports presented frames back to the core.
 * ovra_native_video_output_create returns a handle holding one reference; _destroy shuts the view
 * down (it leaves its window asynchronously) and gives the reference up.
 *
 * Every view entry point accepts a null handle and then does nothing, returning 0 or NULL where it
 * has a result. Strings returned here are freed only with ovra_native_video_output_free_string.
 * Results of frame hand-over: 1 accepted or dropped by policy, 0 refused, -1 failure.
 * Diagnostics are single lines on standard error beginning "[OVRANativeVideo]".
 *
 * Threads: _create on the main (GTK) thread; _accept_frame and _accept_compressed_packet on the
 * core's video thread; the rest on any thread (settings hand their work to the main thread, the
 * rest to the view's render queue). */
#ifndef OVIDRA_NATIVE_VIDEO_H
#define OVIDRA_NATIVE_VIDEO_H

#include <stdbool.h>
#include <stdint.h>

#include "core/include/ovidra_core_frames.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_native_video_output ovra_native_video_output;
/* A picture of the layer's own; what a frame of pixel format OVRA_PIX_FMT_VIDEOTOOLBOX carries in
 * hardware_picture (retained once for the receiver). */
typedef struct ovra_native_pixel_buffer ovra_native_pixel_buffer;

typedef double (*ovra_native_clock_fn)(void* player);
typedef void (*ovra_native_player_fn)(void* player);
typedef void (*ovra_native_frontier_fn)(void* player, int64_t seek_generation, double pts);

typedef struct ovra_native_video_stats {
  uint64_t accepted_frames;   /* since the clock was last attached */
  uint64_t presented_frames;  /* frames whose time the timebase passed */
  uint64_t dropped_frames;    /* stale generation, queue still full after waking, detached player */
  uint64_t renderer_failures; /* samples that failed to build plus renderer failures */
  uint64_t queued_frames;     /* held now: pending plus waiting for presentation */
  double presented_fps;
  uint8_t has_presented_fps;
  double last_av_drift; /* core time minus display time, seconds */
  uint8_t has_av_drift;
} ovra_native_video_stats;

/* window: the player window's GtkWindow; web_view: its web view, a child of the window's overlay
 * whose main child is the video slot. NULL on any mismatch. */
ovra_native_video_output* ovra_native_video_output_create(void* window, void* web_view, ovra_native_player_fn presented,
                                                          ovra_native_player_fn invalidated);
void ovra_native_video_output_destroy(ovra_native_video_output* output);
int32_t ovra_native_video_output_accept_frame(ovra_native_video_output* output, void* player,
                                              const FfiVideoFrame* frame);
/* One HEVC access unit of a Dolby Vision profile 5 stream, valid during the call: 1 accepted or
 * dropped by policy, 0 refused until a keyframe, -1 failure (also for a null handle). */
int32_t ovra_native_video_output_accept_compressed_packet(ovra_native_video_output* output, void* player,
                                                          const FfiCompressedVideoPacket* packet);
void ovra_native_video_output_attach_clock(ovra_native_video_output* output, ovra_native_clock_fn clock, void* player,
                                           ovra_native_player_fn presented, ovra_native_frontier_fn frontier,
                                           ovra_native_player_fn color_resolved,
                                           ovra_native_player_fn color_unresolved);
void ovra_native_video_output_detach_clock(ovra_native_video_output* output);
/* 1 filled; 0 for a null handle or record (the record is then untouched). */
int32_t ovra_native_video_output_get_stats(ovra_native_video_output* output, ovra_native_video_stats* stats);
/* A PNG data URL of the picture on screen, or NULL. */
char* ovra_native_video_output_copy_current_frame(ovra_native_video_output* output);
void ovra_native_video_output_free_string(char* text);
void ovra_native_video_output_prepare_for_seek(ovra_native_video_output* output);
/* Around the core's admission of a seek: the producer does not wait for room meanwhile. */
void ovra_native_video_output_begin_seek_admission(ovra_native_video_output* output);
void ovra_native_video_output_end_seek_admission(ovra_native_video_output* output);
void ovra_native_video_output_prepare_for_media_transition(ovra_native_video_output* output);
void ovra_native_video_output_hold(ovra_native_video_output* output);
void ovra_native_video_output_resume(ovra_native_video_output* output, double time);
void ovra_native_video_output_set_visible(ovra_native_video_output* output, bool visible);
/* x, y, width, height in web-view coordinates (origin top left). */
void ovra_native_video_output_set_frame(ovra_native_video_output* output, void* web_view, double x, double y,
                                        double width, double height);
/* 0 fit, 1 fill, 2 stretch; any other value fit. */
void ovra_native_video_output_set_gravity(ovra_native_video_output* output, int32_t mode);
/* Clamped to 0.5..4; a non-finite rate is 1. */
void ovra_native_video_output_set_rate(ovra_native_video_output* output, double rate);
void ovra_native_video_output_set_color_adjustments(ovra_native_video_output* output, double brightness,
                                                    double contrast, double saturation, double hue_degrees);

/* Shapes a player window (an ovidra::webview::Window) for a video of that size: aspect ratio,
 * minimum content size and, unless full screen or maximised, its content size (sized to the video
 * when resize_to_video, else adapted from the current size). false, touching nothing, for a null
 * window, a size that is not finite and positive, or an aspect ratio outside 0.25..4. Any thread;
 * waits for the main thread. */
bool ovra_native_configure_player_window(void* window, bool resize_to_video, double video_width, double video_height);
/* Shows or hides the player window's close, minimise and maximise buttons. false only for a null
 * window. Any thread; waits for the main thread. */
bool ovra_native_set_player_window_controls_visible(void* window, bool visible);

/* Hardware decode probes: 2 supported, 1 not. This platform decodes in software: always 1. */
int32_t ovra_native_video_h264_hardware_supported(void);
int32_t ovra_native_video_hevc_hardware_supported(void);

/* The pixel buffer's reference count across the library boundary; NULL does nothing. */
void ovra_native_pixel_buffer_retain(ovra_native_pixel_buffer* buffer);
void ovra_native_pixel_buffer_release(ovra_native_pixel_buffer* buffer);

#ifdef __cplusplus
}
#endif

#endif
