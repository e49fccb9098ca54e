// The paintable a player window's GtkPicture shows for the whole life of its view. A new picture
// replaces its texture and invalidates only its contents, so GTK redraws the picture's own region
// and lays nothing out again; its size is invalidated only when the picture's own size changes.
// It draws the texture over the area GTK gives it and remembers that area in device pixels, so that
// pictures can be converted no larger than they are shown.
//
// Under GTK's cairo renderer it draws the picture straight from the texture's memory instead: that
// renderer converts every texture it draws into a fresh surface, pixel by pixel through floats even
// where the formats agree (GTK 4.8), which would cost each frame more than the rest of its drawing.
// The memory stays the texture's, held until the last drawing of it is gone.
//
// Main thread, except video_paintable_drawn_size (any thread). The caller owns the reference
// video_paintable_new returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/video/rgba_image.h"

typedef struct _GdkPaintable GdkPaintable;
typedef struct _GdkTexture GdkTexture;

namespace ovidra::video {

// `resized` runs (on the main thread, while GTK draws) when the area the picture is drawn at
// changes after the first draw.
GdkPaintable* video_paintable_new(std::function<void()> resized);

// The memory a texture shows: opaque pixels in B G R A byte order (alpha ignored), `stride` bytes
// per row, a multiple of 4. Valid for as long as the texture lives.
struct TextureMemory {
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
};

// Takes over `texture` (null: nothing is drawn), whose pixels lie in `memory` (no pixels: it is
// drawn as a texture whatever the renderer). `own_size` is the picture's size before any
// fitting: the size GTK lays the picture out by. `picture` numbers the picture from 1 (the same
// number for a picture converted again).
void video_paintable_set_picture(GdkPaintable* paintable, GdkTexture* texture, TextureMemory memory, ImageSize own_size,
                                 std::uint64_t picture);

// Device pixels per layout pixel of the widget showing it, and whether GTK's cairo renderer draws it.
void video_paintable_set_drawing(GdkPaintable* paintable, int scale, bool cairo_renderer);

// The area of the last draw in device pixels; 0 x 0 before the first.
ImageSize video_paintable_drawn_size(GdkPaintable* paintable);

// Pictures (by their numbers) drawn at least once.
std::uint64_t video_paintable_pictures_drawn(GdkPaintable* paintable);
// The number (as given to video_paintable_set_picture) of the picture drawn last, 0 before any.
// Main thread.
std::uint64_t video_paintable_drawn_picture(GdkPaintable* paintable);

}  // namespace ovidra::video
