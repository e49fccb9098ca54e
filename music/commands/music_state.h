// MusicState: the music library's own record of its jobs, built once by the shell at start-up and
// handed to register_music_commands, which keeps it for the life of the program.
//   job_cancel  the cancel flag of the running scan or cover job (music_cancel_job and
//       music_cancel_scan set it);
//   scan_running  set while a scan runs (a second scan answers music_scan_busy).
// Copies of a flag share it, so a job keeps its own handle after its command has answered. Any
// thread.
#pragma once

#include "common/runtime/shared_flag.h"

namespace ovidra::music {

struct MusicState {
  runtime::SharedFlag job_cancel;
  runtime::SharedFlag scan_running;
};

}  // namespace ovidra::music
