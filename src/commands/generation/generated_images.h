// src/commands/generation/generated_images.h
//
// The files and media records of generated images: where each image goes under the
// media folder, the stand-in drawn when a request may fall back to one, the record
// built for it, and the titles of plain and planned images. Blocking, on the caller's
// thread; nothing kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/media_asset_records.h"

namespace vantor::commands::generation {

// Title of the stand-in image when the image has no title.
inline constexpr std::string_view kPlaceholderImageTitle = "Generated Image";
inline constexpr std::string_view kPlaceholderImageColor = "#E76F51";

// The request values a generated image's record carries (each trimmed, absent when
// empty). `title` is the image's own title, already built by one of the title rules.
struct GeneratedImageFields {
  std::optional<std::string> project_id;
  std::optional<std::string> title;
  std::optional<std::string> prompt;
  std::optional<std::string> provider;
  std::optional<std::string> provider_template;
  std::optional<std::string> model;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> size;
  std::optional<std::string> quality;
};

// The title of item `position` (0-based) of a planned batch of `total`: the item's own
// title; else the request's title, numbered with position + 1 when total is 2 or more;
// else the first 24 characters of the trimmed prompt; else none.
std::optional<std::string> build_generated_image_title(const std::optional<std::string>& request_title,
                                                       const std::optional<std::string>& item_title,
                                                       std::string_view prompt, std::size_t position,
                                                       std::size_t total);

// The title of image `number` (1-based) of a plain request for `count`: the request's
// title, else the first 24 characters of its prompt; numbered " n" when count is 2 or
// more; none when the request has neither.
std::optional<std::string> plain_generated_image_title(const std::optional<std::string>& request_title,
                                                       const std::optional<std::string>& prompt,
                                                       std::size_t number, std::size_t count);

// The millisecond stamp for the next image file name (a plain image's turn, or once for
// a whole planned batch): never the same twice in this process.
std::int64_t generated_image_stamp();

// "generated/media-<stamp>-<number>.<extension>" under the media folder.
std::string generated_image_relative_path(std::int64_t stamp_ms, std::size_t number, std::string_view extension);

// Writes the provider's image node (see media_generation::write_generated_image_asset)
// to a new file "generated/media-<stamp>-<number>.<ext>" of the media folder and builds
// its record. The extension and mimeType are those of the bytes themselves (PNG, JPEG,
// WebP, GIF); bytes that are no image (an error page, JSON, another media) fail with
// "the provider's answer is not image data (…)". The name is taken exclusively: when
// another file has it, a later stamp is used, so no image ever replaces another. On
// failure nothing is left behind and the writer's error text is returned. `source_endpoint` is the endpoint
// of the configured source that answered: only its host may be a local or private one.
Result<store::MediaAssetRecord> write_provider_image_asset(const std::filesystem::path& media_root, std::int64_t stamp_ms,
                                                    std::size_t number, const Json& image_node,
                                                    const GeneratedImageFields& fields,
                                                    std::string_view source_endpoint = {});

// Draws the stand-in card for an image that could not be made: title `card_title`
// ("Generated Image" when absent), subtitle the first 48 characters of `prompt`. It is
// an SVG document, so it is written as "generated/media-<stamp>-<number>.svg" (taken
// exclusively as above) and its record says "image/svg+xml" and "placeholder": true,
// never passing for a real PNG. A failed write returns the writer's error text.
Result<store::MediaAssetRecord> write_placeholder_image_asset(const std::filesystem::path& media_root,
                                                       std::int64_t stamp_ms, std::size_t number,
                                                       const std::optional<std::string>& card_title,
                                                       std::string_view prompt, const GeneratedImageFields& fields);

// The record of a written image file: source "generated", a fresh "media-" id, the
// fields, the file's hash (absent when it cannot be read), the two timestamps as RFC 3339
// text (each its own clock reading), the absolute path and its file URL, exists true.
store::MediaAssetRecord build_generated_image_record(const std::filesystem::path& media_root, std::string_view relative_path,
                                              std::string_view mime_type, bool placeholder,
                                              const GeneratedImageFields& fields);

}  // namespace vantor::commands::generation
