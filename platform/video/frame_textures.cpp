/*
 * Lends the pixels of an image to a GdkTexture and gets them back when the last reference to the
 * wrapping GBytes goes. That release may happen on another thread than take(), so both sides of
 * the spare list lock the mutex.
 */
#include "platform/video/frame_textures.h"

#include <gdk/gdk.h>

namespace ovidra::video {

RgbaImage FrameTextures::take() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  RgbaImage image = std::move(spare_.back());
  spare_.pop_back();
  return image;
}

GdkTexture* FrameTextures::make_texture(RgbaImage image) {
  struct Lent {
    std::shared_ptr<FrameTextures> home;
    RgbaImage image;
  };
  // On the heap because the pixels must stay put until the free function runs, which hands them
  // back and then deletes this.
  auto* lent = new Lent{shared_from_this(), std::move(image)};
  const RgbaImage& held = lent->image;
  GBytes* bytes = g_bytes_new_with_free_func(
      held.pixels.data(), held.stride * static_cast<std::size_t>(held.height),
      [](gpointer data) {
        auto* back = static_cast<Lent*>(data);
        back->home->give_back(std::move(back->image));
        delete back;
      },
      lent);
  // Alpha is 255, so BGRA is already premultiplied: the format cairo and GL draw without converting.
  const GdkMemoryFormat format =
      held.order == ChannelOrder::kBgra ? GDK_MEMORY_B8G8R8A8_PREMULTIPLIED : GDK_MEMORY_R8G8B8A8;
  GdkTexture* texture = gdk_memory_texture_new(held.width, held.height, format, bytes, held.stride);
  g_bytes_unref(bytes);
  return texture;
}

void FrameTextures::give_back(RgbaImage image) {
  std::lock_guard lock(mutex_);
  if (spare_.size() < kSpares) spare_.push_back(std::move(image));
}

}  // namespace ovidra::video
