/*
 * Implements GdkPaintable as a GObject whose C++ state sits behind one pointer. Setting a picture
 * swaps the texture, wraps its memory in a cairo surface where it can, and invalidates; GTK then
 * calls snapshot, which draws one of the two and records the drawn size and picture number. The
 * owner reads those figures back, and a changed size runs the resized callback. Ownership runs
 * from drawing to surface to texture, so an old picture's pixels last as long as a drawing that
 * uses them.
 */
#include "platform/video/video_paintable.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <cstdint>

namespace ovidra::video {
namespace {

std::uint64_t pack(ImageSize size) {
  // Both sides share one word so that a reader on another thread can't pair the width of one draw
  // with the height of another. The inner casts keep a negative height from sign-extending over
  // the width.
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(size.width)) << 32 |
         static_cast<std::uint32_t>(size.height);
}

ImageSize unpack(std::uint64_t packed) {
  return {static_cast<int>(packed >> 32), static_cast<int>(packed & 0xFFFFFFFFu)};
}

struct State {
  std::function<void()> resized;
  GdkTexture* texture = nullptr;
  cairo_surface_t* memory = nullptr;  // over the texture's pixels (holding the texture), or null
  std::uint64_t picture = 0;          // the number of the picture the texture shows
  std::uint64_t drawn_picture = 0;    // and of the last one drawn
  ImageSize own_size;
  int scale = 1;
  bool cairo_renderer = false;
  // Relaxed order is enough for both atomics: each stands alone and publishes no other field.
  std::atomic<std::uint64_t> drawn_size{0};
  std::atomic<std::uint64_t> pictures_drawn{0};
};

// The key under which a surface holds what it must outlive: the texture whose memory it draws, or
// (on a drawing's recording) the surface over that memory.
const cairo_user_data_key_t kHeld{};

// A surface over the texture's memory that holds the texture; null when there is none.
cairo_surface_t* surface_over(GdkTexture* texture, TextureMemory memory) {
  if (!texture || !memory.pixels) return nullptr;
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  // Cairo's RGB24 takes 4 bytes a pixel, so a texture 1920 wide needs at least 7680 bytes a row. A
  // null return sends snapshot down the texture path.
  if (memory.stride % 4 != 0 || memory.stride < static_cast<std::size_t>(width) * 4) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(memory.pixels), CAIRO_FORMAT_RGB24, width, height, static_cast<int>(memory.stride));
  // The surface owns this reference and drops it when the surface itself is destroyed, so the
  // pixels outlast its last user.
  cairo_surface_set_user_data(surface, &kHeld, g_object_ref(texture), g_object_unref);
  return surface;
}

// A drawing of the picture's memory over `area`. Its recording keeps the surface (and so the
// texture) until GTK lets the drawing go: cairo would otherwise copy the picture when it is replaced.
void append_memory(GtkSnapshot* snapshot, cairo_surface_t* memory, const graphene_rect_t& area) {
  GskRenderNode* node = gsk_cairo_node_new(&area);
  cairo_t* cr = gsk_cairo_node_get_draw_context(node);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(memory);
  cairo_matrix_t matrix;
  // A pattern matrix maps drawing coordinates to picture coordinates, hence picture size over area
  // size: 1920 pixels over an area 960 wide give 2.
  cairo_matrix_init_scale(&matrix, cairo_image_surface_get_width(memory) / static_cast<double>(area.size.width),
                          cairo_image_surface_get_height(memory) / static_cast<double>(area.size.height));
  cairo_pattern_set_matrix(pattern, &matrix);
  // Samples past the border repeat the edge pixel; otherwise filtering could blend the outermost
  // rows and columns with transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  if (cairo_image_surface_get_width(memory) == static_cast<int>(area.size.width) &&
      cairo_image_surface_get_height(memory) == static_cast<int>(area.size.height)) {
    // One picture pixel per layout unit needs no interpolation, so each pixel is taken as it is.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  }
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
  cairo_surface_set_user_data(gsk_cairo_node_get_surface(node), &kHeld, cairo_surface_reference(memory),
                              [](void* surface) { cairo_surface_destroy(static_cast<cairo_surface_t*>(surface)); });
  gtk_snapshot_append_node(snapshot, node);
  // The snapshot holds its own reference to the node, so the one from creation is dropped here.
  gsk_render_node_unref(node);
}

}  // namespace
}  // namespace ovidra::video

using ovidra::video::State;

struct OvidraVideoPaintable {
  GObject parent;
  State* state;
};

struct OvidraVideoPaintableClass {
  GObjectClass parent;
};

namespace {

void ovidra_video_paintable_init_interface(GdkPaintableInterface* iface);

G_DEFINE_TYPE_WITH_CODE(OvidraVideoPaintable, ovidra_video_paintable, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, ovidra_video_paintable_init_interface))

State& state_of(gpointer paintable) {
  return *G_TYPE_CHECK_INSTANCE_CAST(paintable, ovidra_video_paintable_get_type(), OvidraVideoPaintable)->state;
}

// GObject hands over zeroed memory and runs no C++ constructor, so the state is built here and
// deleted in finalize.
void ovidra_video_paintable_init(OvidraVideoPaintable* self) { self->state = new State(); }

void ovidra_video_paintable_finalize(GObject* object) {
  State* state = G_TYPE_CHECK_INSTANCE_CAST(object, ovidra_video_paintable_get_type(), OvidraVideoPaintable)->state;
  g_clear_object(&state->texture);
  g_clear_pointer(&state->memory, cairo_surface_destroy);
  delete state;
  G_OBJECT_CLASS(ovidra_video_paintable_parent_class)->finalize(object);
}

void ovidra_video_paintable_class_init(OvidraVideoPaintableClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = ovidra_video_paintable_finalize;
}

void snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
  State& state = state_of(paintable);
  const ovidra::video::ImageSize drawn{static_cast<int>(std::lround(width * state.scale)),
                                       static_cast<int>(std::lround(height * state.scale))};
  // Stored before the callback below runs, so a callback that asks for the drawn size gets the new
  // one.
  const std::uint64_t before = state.drawn_size.exchange(ovidra::video::pack(drawn), std::memory_order_relaxed);
  if (state.texture) {
    const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    if (state.cairo_renderer && state.memory) {
      ovidra::video::append_memory(GTK_SNAPSHOT(snapshot), state.memory, area);
    } else {
      gtk_snapshot_append_texture(GTK_SNAPSHOT(snapshot), state.texture, &area);
    }
    // Redrawing the same number, even after a fresh conversion, doesn't count again, and a picture
    // replaced before GTK drew it isn't counted.
    if (state.picture != state.drawn_picture) state.pictures_drawn.fetch_add(1, std::memory_order_relaxed);
    state.drawn_picture = state.picture;
  }
  // A previous value of 0 marks the first draw, which reports no change.
  if (before != 0 && before != ovidra::video::pack(drawn) && state.resized) state.resized();
}

GdkPaintable* current_image(GdkPaintable* paintable) {
  State& state = state_of(paintable);
  // A texture is immutable, so it can serve as the still image of this moment after the paintable
  // has moved on; the caller gets its own reference.
  if (state.texture) return GDK_PAINTABLE(g_object_ref(state.texture));
  return gdk_paintable_new_empty(state.own_size.width, state.own_size.height);
}

int intrinsic_width(GdkPaintable* paintable) { return state_of(paintable).own_size.width; }
int intrinsic_height(GdkPaintable* paintable) { return state_of(paintable).own_size.height; }

void ovidra_video_paintable_init_interface(GdkPaintableInterface* iface) {
  iface->snapshot = snapshot;
  iface->get_current_image = current_image;
  iface->get_intrinsic_width = intrinsic_width;
  iface->get_intrinsic_height = intrinsic_height;
}

}  // namespace

namespace ovidra::video {

GdkPaintable* video_paintable_new(std::function<void()> resized) {
  auto* paintable = static_cast<GdkPaintable*>(g_object_new(ovidra_video_paintable_get_type(), nullptr));
  state_of(paintable).resized = std::move(resized);
  return paintable;
}

void video_paintable_set_picture(GdkPaintable* paintable, GdkTexture* texture, TextureMemory memory, ImageSize own_size,
                                 std::uint64_t picture) {
  State& state = state_of(paintable);
  // Drops only this object's hold: a drawing GTK still keeps has its own reference to the surface,
  // and through it to the old texture.
  g_clear_pointer(&state.memory, cairo_surface_destroy);
  g_clear_object(&state.texture);
  state.texture = texture;
  state.memory = surface_over(texture, memory);
  state.picture = picture;
  const bool resized = !(own_size == state.own_size);
  state.own_size = own_size;
  if (resized) gdk_paintable_invalidate_size(paintable);
  gdk_paintable_invalidate_contents(paintable);
}

void video_paintable_set_drawing(GdkPaintable* paintable, int scale, bool cairo_renderer) {
  State& state = state_of(paintable);
  // A new scale counts from the next snapshot; only a change of renderer asks for a redraw here.
  state.scale = scale > 0 ? scale : 1;
  if (state.cairo_renderer == cairo_renderer) return;
  state.cairo_renderer = cairo_renderer;
  gdk_paintable_invalidate_contents(paintable);
}

ImageSize video_paintable_drawn_size(GdkPaintable* paintable) {
  return unpack(state_of(paintable).drawn_size.load(std::memory_order_relaxed));
}

std::uint64_t video_paintable_pictures_drawn(GdkPaintable* paintable) {
  return state_of(paintable).pictures_drawn.load(std::memory_order_relaxed);
}

std::uint64_t video_paintable_drawn_picture(GdkPaintable* paintable) { return state_of(paintable).drawn_picture; }

}  // namespace ovidra::video
