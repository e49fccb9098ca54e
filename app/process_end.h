// How the program's process ends once its event loop is over.
//
// end_process flushes the standard streams and ends the process with `code` without running
// static destructors or atexit handlers. The worker pools are never torn down and GLib's and
// WebKit's threads keep running, so destructors run at exit would free registries under tasks still
// using them (a file write in flight took its path lock from a destroyed registry). Everything the
// program keeps is written when it changes, so nothing is left for destructors to save. Built with
// AddressSanitizer, the leak check that would have run at exit runs first.
#pragma once

namespace ovidra::app {

[[noreturn]] void end_process(int code);

}  // namespace ovidra::app
