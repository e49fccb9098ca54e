// The paintable a player window's GtkPicture shows for the whole life of its view. A new picture
// replaces its texture and invalidates only its contents, so GTK redraws the picture's own region
// and lays nothing out again; its size is invalidated only when the picture's own size changes.
// It draws the texture over the area GTK gives it and remembers that area in device pixels, so that
// pictures can be converted no larger than they are shown.
//
// Main thread, except video_paintable_drawn_size (any thread). The caller owns the reference
// video_paintable_new returns.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/video/rgba_image.h"

typedef struct _GdkPaintable GdkPaintable;
typedef struct _GdkTexture GdkTexture;

namespace ovidra::video {

// `resized` runs (on the main thread, while GTK draws) when the area the picture is drawn at
// changes after the first draw.
GdkPaintable* video_paintable_new(std::function<void()> resized);

// Takes over `texture` (null: nothing is drawn). `own_size` is the picture's size before any
// fitting: the size GTK lays the picture out by. `picture` numbers the picture from 1 (the same
// number for a picture converted again).
void video_paintable_set_picture(GdkPaintable* paintable, GdkTexture* texture, ImageSize own_size,
                                 std::uint64_t picture);

// Device pixels per layout pixel of the widget showing it.
void video_paintable_set_scale(GdkPaintable* paintable, int scale);

// The area of the last draw in device pixels; 0 x 0 before the first.
ImageSize video_paintable_drawn_size(GdkPaintable* paintable);

// Pictures (by their numbers) drawn at least once.
std::uint64_t video_paintable_pictures_drawn(GdkPaintable* paintable);

}  // namespace ovidra::video
