// Frame memory: how the program's heap treats the window-sized buffers every painted frame needs.
//
// With the GTK renderer on a software GL driver, each frame of a web view allocates and frees
// several buffers the size of the window (the cairo surfaces the web view's content is drawn
// into, the texture it is uploaded to). The allocator's defaults give such buffers back to the
// system as soon as they are freed, so the next frame takes all of their pages again as page
// faults, which cost more than the drawing itself. Keeping them in the heap lets every frame reuse
// the pages the last one mapped. Freed memory beyond a frame's worth (a background job's, once it
// ends) still goes back to the system, on every thread. What is kept is kept in few places: the
// threads share two arenas (unless MALLOC_ARENA_MAX says otherwise), so the frame's worth each
// arena keeps does not add up over the threads of every player window that came and went.
//
// Threads: any; the Application calls it once as it starts. It cannot fail; under an allocator
// other than the C library's (sanitizers) it has no effect.
#pragma once

namespace ovidra::webview {

void keep_frame_buffers_mapped();

}  // namespace ovidra::webview
