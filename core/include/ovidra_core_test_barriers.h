/* Test barriers that hold one of the core's own threads at a chosen point, so that a test can
 * look at a player in a state that lasts only a moment otherwise. The application binds none of
 * them. One barrier of each kind exists per process; every function accepts NULL and then
 * returns 0. */
#ifndef OVIDRA_CORE_TEST_BARRIERS_H
#define OVIDRA_CORE_TEST_BARRIERS_H

#include <stdint.h>

#include "ovidra_core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;

/* Arms the video delivery barrier: the first decoded frame of that seek generation of that player
 * waits (diagnostic "ovra_test_video_delivery_barrier_entered") before its output time is
 * recorded and before the host's video callback, until released or the player aborts. 1 armed;
 * 0 for NULL, generation UINT64_MAX or while the barrier is armed. */
OVRA_API int32_t ovra_test_set_video_delivery_barrier(OvraPlayer* player, uint64_t seek_generation);
/* Releases the video delivery barrier once a frame of that player and generation entered it:
 * 1 released, else 0. */
OVRA_API int32_t ovra_test_release_video_delivery_barrier(OvraPlayer* player, uint64_t seek_generation);

/* Arms the audio re-read barrier: the next ovra_select_audio_track of that player that reads its
 * lane again from the current time waits (diagnostic "ovra_test_audio_reread_barrier_entered")
 * after the switch, before that seek is asked for, until released or the player aborts. 1 armed;
 * 0 for NULL or while the barrier is armed. */
OVRA_API int32_t ovra_test_set_audio_reread_barrier(OvraPlayer* player);
/* Releases the audio re-read barrier once a switch of that player entered it: 1 released, else 0. */
OVRA_API int32_t ovra_test_release_audio_reread_barrier(OvraPlayer* player);

#ifdef __cplusplus
}
#endif

#endif
