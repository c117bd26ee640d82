// src/document_parse/visual_image.h
//
// The image work of the visual index: learning a picture's pixel size and shrinking a
// picture before it is sent to the vision model. Both decode from bytes in memory, so
// no file name can pass loader options to the codec library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::document_parse::visual_image {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size of the image in `bytes`, decoded whole by the codec of `extension` (lower
// case, no dot: png, jpg, jpeg, tif, tiff, bmp, heic, webp). Nothing when the extension
// has no codec, the bytes are of another format, or decoding fails anywhere.
std::optional<PixelSize> decoded_size(std::string_view bytes, std::string_view extension);

// The image in `bytes` (format recognised from the content) scaled down to fit within
// `edge` x `edge`, aspect kept, as a baseline JPEG of quality 85 with three 8-bit
// components and a JFIF header; an alpha channel is dropped, not blended. Nothing when
// the bytes cannot be decoded; an error text when the encoder fails.
struct ScaledJpeg {
  std::string bytes;
  PixelSize size;
};
Result<std::optional<ScaledJpeg>> scaled_jpeg(std::string_view bytes, std::uint32_t edge);

}  // namespace vantor::document_parse::visual_image
