// src/document_parse/visual_image.cpp
#include "document_parse/visual_image.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <vips/vips8>

#include "base/text_helpers.h"

namespace vantor::document_parse::visual_image {

namespace {

void start_vips_once() {
  static std::once_flag started;
  std::call_once(started, [] {
    VIPS_INIT("vantor");
    // Buffers are loaded from memory that is reused between calls; a cached operation
    // keyed on a reused address could hand back another file's picture.
    vips_cache_set_max(0);
  });
}

// The loader family vips must pick for a file of this extension; the codec is chosen
// by the name, so a PNG named .jpg is not decoded.
std::optional<std::string_view> loader_token(std::string_view extension) {
  if (extension == "png") return "png";
  if (extension == "jpg" || extension == "jpeg") return "jpeg";
  if (extension == "tif" || extension == "tiff") return "tiff";
  if (extension == "webp") return "webp";
  if (extension == "heic") return "heif";
  if (extension == "bmp") return "magick";
  return std::nullopt;
}

vips::VOption* strict_load_options() {
  return vips::VImage::option()
      ->set("access", VIPS_ACCESS_SEQUENTIAL)
      ->set("fail_on", VIPS_FAIL_ON_ERROR);
}

// Loads the picture and reads every pixel once, so a truncated or corrupt file fails
// here instead of yielding a size it cannot back.
std::optional<vips::VImage> load_fully_decoded(std::string_view bytes) {
  try {
    vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                       strict_load_options());
    (void)image.avg();
    return image;
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace

std::optional<PixelSize> decoded_size(std::string_view bytes, std::string_view extension) {
  auto token = loader_token(extension);
  if (!token || bytes.empty()) return std::nullopt;
  start_vips_once();
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader) {
    vips_error_clear();
    return std::nullopt;
  }
  if (ascii_lower(loader).find(*token) == std::string::npos) return std::nullopt;
  auto image = load_fully_decoded(bytes);
  if (!image || image->width() <= 0 || image->height() <= 0) return std::nullopt;
  return PixelSize{static_cast<std::uint32_t>(image->width()),
                   static_cast<std::uint32_t>(image->height())};
}

Result<std::optional<ScaledJpeg>> scaled_jpeg(std::string_view bytes, std::uint32_t edge) {
  start_vips_once();
  if (bytes.empty() || !load_fully_decoded(bytes)) return std::optional<ScaledJpeg>{};
  try {
    // A fresh load: the checked one was read sequentially to its end.
    vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                       strict_load_options());
    const double width = image.width();
    const double height = image.height();
    const double scale = std::min(1.0, static_cast<double>(edge) / std::max(width, height));
    const double target_width = std::max(1.0, std::round(width * scale));
    const double target_height = std::max(1.0, std::round(height * scale));
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (scale < 1.0) {
      image = image.resize(target_width / width,
                           vips::VImage::option()->set("vscale", target_height / height));
    }
    VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()
                                               ->set("Q", 85)
                                               ->set("interlace", false)
                                               ->set("optimize_coding", false)
                                               ->set("strip", true));
    std::size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    ScaledJpeg jpeg{std::string(static_cast<const char*>(data), length),
                    PixelSize{static_cast<std::uint32_t>(image.width()),
                              static_cast<std::uint32_t>(image.height())}};
    vips_area_unref(VIPS_AREA(blob));
    // Stripped output carries no APP0 segment; the JFIF one (version 1.01, square
    // pixels) goes right after the start-of-image marker.
    if (jpeg.bytes.size() >= 4 && jpeg.bytes.compare(2, 2, "\xff\xe0") != 0) {
      static constexpr char kJfifSegment[] = "\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00";
      jpeg.bytes.insert(2, kJfifSegment, sizeof kJfifSegment - 1);
    }
    return std::optional<ScaledJpeg>(std::move(jpeg));
  } catch (const vips::VError& error) {
    std::string message(trim_text(error.what()));
    vips_error_clear();
    return fail(message.empty() ? std::string("JPEG encoder failed") : message);
  }
}

}  // namespace vantor::document_parse::visual_image
