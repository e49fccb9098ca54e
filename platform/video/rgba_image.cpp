/*
 * Turns a YCbCr picture into 8-bit RGB rows by one of two routes: a neutral picture goes through a
 * cached libswscale context, an adjusted one through a conversion map. Either route may first
 * shrink the planes into a buffer kept between calls. Contexts and buffer are rebuilt only when
 * the settings recorded for them change, so each call depends on state left by the one before.
 */
#include "platform/video/rgba_image.h"

#include <algorithm>

#include "platform/video/matrix_conversion.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace ovidra::video {
namespace {

AVPixelFormat source_format(PixelLayout layout) {
  // Bit depth is tested first: the ten-bit layouts have two planes, and the plane count alone
  // would take them for NV12.
  if (is_ten_bit(layout)) return AV_PIX_FMT_P010LE;
  return plane_count(layout) == 3 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
}

int colorspace(const ColorAttachments& attachments) {
  if (!attachments.matrix) return SWS_CS_ITU601;
  switch (*attachments.matrix) {
    case YCbCrMatrix::kItuR709_2:
      return SWS_CS_ITU709;
    case YCbCrMatrix::kItuR2020:
      return SWS_CS_BT2020;
    case YCbCrMatrix::kItuR601_4:
      return SWS_CS_ITU601;
  }
  return SWS_CS_ITU601;
}

}  // namespace

std::size_t rgba_stride(int width) {
  constexpr std::size_t kRowAlignment = 64;
  const std::size_t packed = static_cast<std::size_t>(width) * 4;
  // Rounds up to the next multiple of 64: a width of 100 needs 400 bytes and gets 448, while 1920
  // needs 7680, already a multiple, and keeps it.
  return (packed + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

ImageSize fitted_size(ImageSize picture, ImageSize area) {
  // The sides are limited separately and the ratio is not kept: 1920x1080 in an area of 1280x0
  // gives 1280x1080.
  auto side = [](int own, int shown) { return shown > 0 ? std::min(own, shown) : own; };
  return {side(picture.width, area.width), side(picture.height, area.height)};
}

RgbaConverter::~RgbaConverter() {
  // sws_freeContext accepts null, so a converter that was never used needs no test.
  sws_freeContext(context_);
  sws_freeContext(plane_scaler_);
}

bool RgbaConverter::scale_planes(const PixelBuffer& buffer, ImageSize output) {
  const ImageSize own{buffer.width(), buffer.height()};
  if (!scaled_ || !(ImageSize{scaled_->width(), scaled_->height()} == output) || scaled_->layout() != buffer.layout()) {
    scaled_ = PixelBuffer::create_for_overwrite(output.width, output.height, buffer.layout());
    if (!scaled_) return false;
  }
  // Copied on every call, because a reused buffer still carries the colour attachments of the
  // picture scaled before.
  scaled_->attachments() = buffer.attachments();
  // The null test also makes the next call try again after a failed setup, when the recorded sizes
  // may still match.
  if (!plane_scaler_ || !(plane_scaler_from_ == own) || !(plane_scaler_to_ == output) ||
      plane_scaler_layout_ != buffer.layout()) {
    sws_freeContext(plane_scaler_);
    const AVPixelFormat format = source_format(buffer.layout());
    // Source and destination have the same format, so this context changes the size and leaves the
    // colour conversion to the later step.
    plane_scaler_ = sws_getContext(own.width, own.height, format, output.width, output.height, format, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!plane_scaler_) return false;
    plane_scaler_from_ = own;
    plane_scaler_to_ = output;
    plane_scaler_layout_ = buffer.layout();
  }
  const std::uint8_t* source[4] = {buffer.base_address(0), buffer.base_address(1), buffer.base_address(2)};
  const int source_strides[4] = {static_cast<int>(buffer.bytes_per_row(0)), static_cast<int>(buffer.bytes_per_row(1)),
                                 static_cast<int>(buffer.bytes_per_row(2))};
  std::uint8_t* destination[4] = {scaled_->base_address(0), scaled_->base_address(1), scaled_->base_address(2)};
  const int destination_strides[4] = {static_cast<int>(scaled_->bytes_per_row(0)),
                                      static_cast<int>(scaled_->bytes_per_row(1)),
                                      static_cast<int>(scaled_->bytes_per_row(2))};
  // sws_scale returns the number of rows written; fewer than the full height counts as failure.
  return sws_scale(plane_scaler_, source, source_strides, 0, own.height, destination, destination_strides) ==
         output.height;
}

bool RgbaConverter::convert(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize area,
                            const ColorAdjustments& adjustments) {
  const ImageSize output = fitted_size({buffer.width(), buffer.height()}, area);
  const bool adjusted = !adjustments.is_neutral();
  // Three planes shown smaller are scaled as planes first, then converted at the size shown: the
  // scaler's own RGB output stage rounds each channel on its own (greys came out tinted by up to
  // three levels), and the exact one costs four times the two steps. An adjusted picture is
  // converted at its size shown too, through the matrix that holds its adjustments.
  const PixelBuffer* source = &buffer;
  // A neutral two-plane picture skips this step, and the context below scales and converts it in
  // one pass.
  if ((adjusted || plane_count(buffer.layout()) == 3) && !(output == ImageSize{buffer.width(), buffer.height()})) {
    if (!scale_planes(buffer, output)) return false;
    source = scaled_.get();
  }
  // This route leaves context_ and setup_ alone, so a return to neutral settings can use them
  // again.
  if (adjusted) {
    convert_through_map(*source, adjustment_map(adjustments), image, order);
    return true;
  }
  // The size comes from the source after plane scaling: a three-plane 1920x1080 picture shown at
  // 1280x720 is set up as 1280x720 on both sides. The matrix is compared as libswscale's number,
  // so a missing one and BT.601 share a setup.
  const Setup wanted{
      source->width(), source->height(), buffer.layout(), colorspace(buffer.attachments()), output, order};
  if (!context_ || !(wanted == setup_)) {
    sws_freeContext(context_);
    // Three planes take libswscale's vectorised unscaled path, which accurate rounding or full
    // chroma interpolation would turn off at about fifty times the cost. The two-plane layouts
    // have no such path; without both they would miss white by two levels.
    const int flags =
        plane_count(wanted.layout) == 3 ? SWS_BILINEAR : SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    context_ = sws_getContext(wanted.width, wanted.height, source_format(wanted.layout), wanted.output.width,
                              wanted.output.height, order == ChannelOrder::kBgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA,
                              flags, nullptr, nullptr, nullptr);
    if (!context_) return false;
    const int source_full_range = is_full_range(wanted.layout) ? 1 : 0;
    // The output is full-range RGB. The last three values are neutral brightness, contrast and
    // saturation, the latter two being 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(context_, sws_getCoefficients(wanted.colorspace), source_full_range,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    // Recorded only after the context exists; after a failure context_ is null, which forces a new
    // setup on the next call.
    setup_ = wanted;
  }
  image.width = wanted.output.width;
  image.height = wanted.output.height;
  image.stride = rgba_stride(wanted.output.width);
  image.order = order;
  image.pixels.resize(image.stride * static_cast<std::size_t>(wanted.output.height));
  // libswscale takes arrays of four planes; entries beyond the picture's own stay null with a
  // stride of 0.
  const std::uint8_t* planes[4] = {};
  int plane_strides[4] = {};
  for (std::size_t p = 0; p < source->plane_count(); ++p) {
    planes[p] = source->base_address(p);
    plane_strides[p] = static_cast<int>(source->bytes_per_row(p));
  }
  std::uint8_t* destination[4] = {image.pixels.data()};
  int destination_strides[4] = {static_cast<int>(image.stride)};
  return sws_scale(context_, planes, plane_strides, 0, wanted.height, destination, destination_strides) ==
         wanted.output.height;
}

}  // namespace ovidra::video
