// The page commands of the subtitle module, bound into the program's command table.
//
// search_opensubtitles, search_assrt, download_opensubtitles and download_assrt run as tasks and
// hand their network work to the blocking pool; their files lie below app_data_dir(). Bind at
// start-up on the main thread.
#pragma once

#include "app/command_body.h"

namespace ovidra::subtitles {

void register_subtitle_commands(app::CommandBodies& bodies);

}  // namespace ovidra::subtitles
