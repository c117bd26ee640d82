// src/document_parse/visual_image.cpp
#include "document_parse/visual_image.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>

// Only for the types and constants: the library itself is opened when the first
// picture is processed (see image_library()), so a start that never touches a picture
// maps none of it or of the hundred codec libraries it pulls in.
#include <vips/vips.h>

#include "base/text_helpers.h"

namespace vantor::document_parse::visual_image {

namespace {

// The library's file name; its ABI number has stayed the same across the 8.x series.
constexpr const char* kImageLibraryName = "libvips.so.42";

// The few entry points this file calls, looked up in the library once it is open.
struct ImageLibrary {
  decltype(&::vips_init) init = nullptr;
  decltype(&::vips_cache_set_max) cache_set_max = nullptr;
  decltype(&::vips_concurrency_set) concurrency_set = nullptr;
  decltype(&::vips_error_clear) error_clear = nullptr;
  decltype(&::vips_error_buffer) error_buffer = nullptr;
  decltype(&::vips_foreign_find_load_buffer) find_load_buffer = nullptr;
  decltype(&::vips_image_new_from_buffer) new_from_buffer = nullptr;
  decltype(&::vips_avg) avg = nullptr;
  decltype(&::vips_colourspace) colourspace = nullptr;
  decltype(&::vips_extract_band) extract_band = nullptr;
  decltype(&::vips_cast) cast = nullptr;
  decltype(&::vips_resize) resize = nullptr;
  decltype(&::vips_jpegsave_buffer) jpegsave_buffer = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_free) free = nullptr;
};

struct LoadedLibrary {
  ImageLibrary functions;
  std::string error;  // empty once loaded and started
};

template <typename Function>
bool look_up(void* handle, const char* name, Function& slot, std::string& error) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  if (!slot && error.empty()) error = std::string("missing function ") + name;
  return slot != nullptr;
}

LoadedLibrary open_image_library() {
  LoadedLibrary loaded;
  // Kept open for the rest of the run: the library cannot be unloaded once started.
  void* handle = ::dlopen(kImageLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    loaded.error = std::string("the image library ") + kImageLibraryName + " could not be loaded" +
                   (reason ? std::string(": ") + reason : std::string());
    return loaded;
  }
  ImageLibrary& f = loaded.functions;
  std::string& error = loaded.error;
  look_up(handle, "vips_init", f.init, error);
  look_up(handle, "vips_cache_set_max", f.cache_set_max, error);
  look_up(handle, "vips_concurrency_set", f.concurrency_set, error);
  look_up(handle, "vips_error_clear", f.error_clear, error);
  look_up(handle, "vips_error_buffer", f.error_buffer, error);
  look_up(handle, "vips_foreign_find_load_buffer", f.find_load_buffer, error);
  look_up(handle, "vips_image_new_from_buffer", f.new_from_buffer, error);
  look_up(handle, "vips_avg", f.avg, error);
  look_up(handle, "vips_colourspace", f.colourspace, error);
  look_up(handle, "vips_extract_band", f.extract_band, error);
  look_up(handle, "vips_cast", f.cast, error);
  look_up(handle, "vips_resize", f.resize, error);
  look_up(handle, "vips_jpegsave_buffer", f.jpegsave_buffer, error);
  // The object and memory functions come from the libraries it depends on.
  look_up(handle, "g_object_unref", f.object_unref, error);
  look_up(handle, "g_free", f.free, error);
  if (!error.empty()) {
    error = std::string("the image library ") + kImageLibraryName + " is unusable: " + error;
    return loaded;
  }
  if (f.init("vantor") != 0) {
    error = std::string("the image library ") + kImageLibraryName + " failed to start";
    return loaded;
  }
  // Buffers are loaded from memory that is reused between calls; a cached operation
  // keyed on a reused address could hand back another file's picture.
  f.cache_set_max(0);
  // With several workers a decode error in one tile is now and then lost, and a
  // truncated picture reads as whole; one worker reports it every time. Pictures are
  // small and taken one at a time, so nothing is lost by it.
  f.concurrency_set(1);
  return loaded;
}

// The library, opened and started by the first caller; an error text when it cannot be.
Result<const ImageLibrary*> image_library() {
  static const LoadedLibrary loaded = open_image_library();
  if (!loaded.error.empty()) return fail(loaded.error);
  return &loaded.functions;
}

// An image reference released when it goes out of scope.
class Image {
 public:
  Image(const ImageLibrary& lib, VipsImage* image) : lib_(&lib), image_(image) {}
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() { reset(nullptr); }
  VipsImage* get() const { return image_; }
  explicit operator bool() const { return image_ != nullptr; }
  void reset(VipsImage* image) {
    if (image_) lib_->object_unref(image_);
    image_ = image;
  }

 private:
  const ImageLibrary* lib_;
  VipsImage* image_;
};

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

VipsImage* strict_load(const ImageLibrary& lib, std::string_view bytes) {
  return lib.new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                             VIPS_FAIL_ON_ERROR, nullptr);
}

// Loads the picture and reads every pixel once, so a truncated or corrupt file fails
// here instead of yielding a size it cannot back.
bool load_fully_decoded(const ImageLibrary& lib, std::string_view bytes, Image& image) {
  image.reset(strict_load(lib, bytes));
  double average = 0;
  if (!image || lib.avg(image.get(), &average, nullptr) != 0) {
    lib.error_clear();
    image.reset(nullptr);
    return false;
  }
  return true;
}

// Replaces `image` with what `step` made of it, or clears it when the step failed.
template <typename Step>
bool apply(Image& image, Step step) {
  VipsImage* out = nullptr;
  const bool done = step(image.get(), &out) == 0 && out != nullptr;
  image.reset(done ? out : nullptr);
  return done;
}

}  // namespace

std::optional<PixelSize> decoded_size(std::string_view bytes, std::string_view extension) {
  auto token = loader_token(extension);
  if (!token || bytes.empty()) return std::nullopt;
  auto library = image_library();
  if (!library) return std::nullopt;
  const ImageLibrary& lib = **library;
  const char* loader = lib.find_load_buffer(bytes.data(), bytes.size());
  if (!loader) {
    lib.error_clear();
    return std::nullopt;
  }
  if (ascii_lower(loader).find(*token) == std::string::npos) return std::nullopt;
  Image image(lib, nullptr);
  if (!load_fully_decoded(lib, bytes, image)) return std::nullopt;
  const int width = image.get()->Xsize;
  const int height = image.get()->Ysize;
  if (width <= 0 || height <= 0) return std::nullopt;
  return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Result<std::optional<ScaledJpeg>> scaled_jpeg(std::string_view bytes, std::uint32_t edge) {
  auto library = image_library();
  if (!library) return fail(library.error());
  const ImageLibrary& lib = **library;
  Image image(lib, nullptr);
  if (bytes.empty() || !load_fully_decoded(lib, bytes, image)) return std::optional<ScaledJpeg>{};
  auto encoder_failure = [&lib]() -> Result<std::optional<ScaledJpeg>> {
    std::string message(trim_text(lib.error_buffer() ? lib.error_buffer() : ""));
    lib.error_clear();
    return fail(message.empty() ? std::string("JPEG encoder failed") : message);
  };
  // A fresh load: the checked one was read sequentially to its end.
  image.reset(strict_load(lib, bytes));
  if (!image) return encoder_failure();
  const double width = image.get()->Xsize;
  const double height = image.get()->Ysize;
  const double scale = std::min(1.0, static_cast<double>(edge) / std::max(width, height));
  const double target_width = std::max(1.0, std::round(width * scale));
  const double target_height = std::max(1.0, std::round(height * scale));
  if (!apply(image, [&](VipsImage* in, VipsImage** out) {
        return lib.colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
      })) {
    return encoder_failure();
  }
  if (image.get()->Bands > 3 &&
      !apply(image, [&](VipsImage* in, VipsImage** out) { return lib.extract_band(in, out, 0, "n", 3, nullptr); })) {
    return encoder_failure();
  }
  if (image.get()->BandFmt != VIPS_FORMAT_UCHAR &&
      !apply(image, [&](VipsImage* in, VipsImage** out) { return lib.cast(in, out, VIPS_FORMAT_UCHAR, nullptr); })) {
    return encoder_failure();
  }
  if (scale < 1.0 && !apply(image, [&](VipsImage* in, VipsImage** out) {
        return lib.resize(in, out, target_width / width, "vscale", target_height / height, nullptr);
      })) {
    return encoder_failure();
  }
  void* data = nullptr;
  std::size_t length = 0;
  if (lib.jpegsave_buffer(image.get(), &data, &length, "Q", 85, "interlace", FALSE, "optimize_coding", FALSE,
                          "strip", TRUE, nullptr) != 0 ||
      !data) {
    if (data) lib.free(data);
    return encoder_failure();
  }
  ScaledJpeg jpeg{std::string(static_cast<const char*>(data), length),
                  PixelSize{static_cast<std::uint32_t>(image.get()->Xsize),
                            static_cast<std::uint32_t>(image.get()->Ysize)}};
  lib.free(data);
  // Stripped output carries no APP0 segment; the JFIF one (version 1.01, square
  // pixels) goes right after the start-of-image marker.
  if (jpeg.bytes.size() >= 4 && jpeg.bytes.compare(2, 2, "\xff\xe0") != 0) {
    static constexpr char kJfifSegment[] = "\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00";
    jpeg.bytes.insert(2, kJfifSegment, sizeof kJfifSegment - 1);
  }
  return std::optional<ScaledJpeg>(std::move(jpeg));
}

}  // namespace vantor::document_parse::visual_image
