// The desktop program: the shell assembled around the web-view layer.
//
// run() is the whole life of the program, on the main thread:
//   - "--probe-ai-runtime" anywhere among the arguments prints the AI runtime's capability line
//     and ends the process, before any window, lock or data folder is touched;
//   - the application configuration is produced on a thread with an 8 MiB stack;
//   - the data folder is resolved; without a home folder the program ends with status 1;
//   - a second launch hands its arguments to the running instance and ends with status 0; when
//     the single-instance check itself fails the launch ends with status 1 rather than run twice;
//   - otherwise the shared state, the command dispatcher, the window-event listener and the
//     second-launch listener are installed, the application is built (start-up runs inside it, see
//     startup.h) and the event loop runs until exit_application or the last window closes.
// `page` is the page the program serves. run() never returns: the process ends with the loop's code.
#pragma once

#include "platform/webview/embedded_assets.h"

namespace ovidra::app {

[[noreturn]] void run(int argc, char** argv, const webview::EmbeddedAssets& page);

}  // namespace ovidra::app
