// Textures for the GTK presenter's pictures over memory that is used again: a texture lends an
// image's pixels without a copy, and they come back here when GTK lets go of the texture, so that a
// playing picture cycles through a few buffers instead of faulting in new pages for every frame.
//
// Owned by a shared_ptr (each texture keeps its pool alive). Any thread; textures are GTK objects and
// are handed to the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/video/rgba_image.h"

typedef struct _GdkTexture GdkTexture;

namespace ovidra::video {

class FrameTextures : public std::enable_shared_from_this<FrameTextures> {
 public:
  // An image whose memory a texture gave back, or an empty one.
  RgbaImage take();

  // A texture of `image`'s pixels (premultiplied BGRA when the image is BGRA, else straight RGBA),
  // holding them until it goes. The caller owns the reference.
  GdkTexture* make_texture(RgbaImage image);

  // Images kept for take(); more coming back are freed.
  static constexpr std::size_t kSpares = 3;

 private:
  void give_back(RgbaImage image);

  std::mutex mutex_;
  std::vector<RgbaImage> spare_;
};

}  // namespace ovidra::video
