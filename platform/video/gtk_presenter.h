// The GTK side of the native view: a presenter that shows pictures as textures in a GtkPicture
// placed in a player window's video slot (under the transparent web view), a SerialQueue over the
// GTK main loop, and the mount that creates a view for a window.
//
// Pictures are converted and colour-adjusted on a thread of the presenter's own (the newest picture
// first, older ones waiting are skipped), no larger than they are drawn and in the drawing
// surfaces' own pixel format, into memory that comes back from the textures GTK let go of; the main
// thread only swaps the texture of the picture's one paintable, which redraws the picture's region
// and lays nothing out. Widgets are touched on the main thread only. As it leaves the window it
// reports on standard error how many pictures it was given, converted and drew.
#pragma once

#include <memory>

#include "platform/video/presenter.h"
#include "platform/video/serial_queue.h"

typedef struct _GtkWidget GtkWidget;

namespace ovidra::video {

// The default GLib main context as a queue (timers are not offered: start_timer gives a timer that
// never fires).
std::shared_ptr<SerialQueue> main_thread_queue();

// Main thread. Puts a fixed container holding the picture into `video_slot` (a GtkBox). New colour
// adjustments convert a paused picture again.
std::shared_ptr<Presenter> make_gtk_presenter(GtkWidget* video_slot);

}  // namespace ovidra::video
