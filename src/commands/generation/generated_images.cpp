// src/commands/generation/generated_images.cpp
#include "commands/generation/generated_images.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "media_generation/media_sniff.h"
#include "media_generation/media_transfer.h"
#include "platform/stamped_file.h"
#include "workspace/local_files.h"

namespace vantor::commands::generation {

namespace {

namespace fs = std::filesystem;

// Shared by the planned and the plain title rule, so both cut a prompt at the same length.
constexpr std::size_t kPromptTitleChars = 24;
constexpr std::size_t kPlaceholderSubtitleChars = 48;
// Used both for the folder a file is created in and for the relative path put in its record; the
// two must agree or the record would point at a place where no file lies.
constexpr std::string_view kGeneratedFolder = "generated";

// Turns empty text into an absent value, which lets a title rule fall through to its next source.
// It does not trim, so a caller that counts blanks as empty trims first.
std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A new empty file for the image; its path relative to the media folder.
Result<std::string> reserve_generated_image_file(const fs::path& media_root, std::int64_t stamp_ms,
                                                 std::size_t number, std::string_view extension) {
  // The folder is passed separately, so the callback strips "generated/" from the relative path
  // and gives the bare file name for each stamp tried.
  auto file = platform::create_stamped_file(media_root / kGeneratedFolder, stamp_ms, [&](std::int64_t stamp) {
    return fs::path(generated_image_relative_path(stamp, number, extension)).filename().string();
  });
  if (!file) return fail(std::move(file.error()));
  // Built from the stamp the file really got, which can be later than the one asked for when that
  // name was taken.
  return generated_image_relative_path(file->stamp_ms, number, extension);
}

// Another writer would have to take this many names in a row for a move to give up.
constexpr int kPlacedNameAttempts = 64;

// Moves a finished file onto the image's name, its path relative to the media folder:
// with `stamp_ms` first, then with fresh stamps while the name is taken. The move never
// replaces a file (nor a link) another writer put there, and the image appears under its
// name whole, without an empty file reserved for it first.
Result<std::string> place_generated_image_file(const fs::path& media_root, const fs::path& finished,
                                               std::int64_t stamp_ms, std::size_t number,
                                               std::string_view extension) {
  std::int64_t stamp = stamp_ms;
  for (int attempt = 0; attempt < kPlacedNameAttempts; ++attempt) {
    // The caller's stamp is tried first and only a collision draws a new one. With stamp 1000,
    // number 2 and "png", the first target is "generated/media-1000-2.png"; if that exists, the
    // next keeps the 2 and the extension and changes only the stamp.
    if (attempt > 0) stamp = unique_ms();
    std::string relative = generated_image_relative_path(stamp, number, extension);
    const fs::path target = media_root / relative;
    // The kernel checks for the target and renames in one step, so no other writer can slip in
    // between a test and the move.
    if (::renameat2(AT_FDCWD, finished.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return relative;
    // Only a taken name is worth another stamp; any other error ends the loop at once.
    if (errno != EEXIST) return fail(last_os_error());
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

// The removal's own error is dropped, so the caller can still return the failure that led here.
void remove_unfinished_file(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

// Titles that are blank after trimming count as missing, and the next source is tried. Only the
// request's title is numbered: " Cat " at position 0 of 3 gives "Cat 1", while an item's own title
// or a prompt cut stays as it is.
std::optional<std::string> build_generated_image_title(const std::optional<std::string>& request_title,
                                                       const std::optional<std::string>& item_title,
                                                       std::string_view prompt, std::size_t position,
                                                       std::size_t total) {
  if (item_title) {
    if (auto title = non_empty(trim_text(*item_title))) return title;
  }
  if (request_title) {
    if (auto title = non_empty(trim_text(*request_title))) {
      if (total <= 1) return title;
      return fmt::format("{} {}", *title, position + 1);
    }
  }
  return non_empty(take_chars(trim_text(prompt), kPromptTitleChars));
}

// Unlike the planned rule, this one numbers a title cut from the prompt too, and `number` already
// starts at 1, so it is appended unchanged: "Cat" as image 2 of 3 becomes "Cat 2".
std::optional<std::string> plain_generated_image_title(const std::optional<std::string>& request_title,
                                                       const std::optional<std::string>& prompt,
                                                       std::size_t number, std::size_t count) {
  std::optional<std::string> title = request_title;
  if (!title && prompt) title = std::string(take_chars(*prompt, kPromptTitleChars));
  if (title && count >= 2) return fmt::format("{} {}", *title, number);
  return title;
}

// Draws on the same counter as the retries in place_generated_image_file, so a retry never lands
// on a stamp handed out here.
std::int64_t generated_image_stamp() { return unique_ms(); }

// The one place where the name pattern is spelled; reserving, placing and recording all go through
// it. Stamp 1000, number 1 and "svg" give "generated/media-1000-1.svg".
std::string generated_image_relative_path(std::int64_t stamp_ms, std::size_t number, std::string_view extension) {
  return fmt::format("{}/media-{}-{}.{}", kGeneratedFolder, stamp_ms, number, extension);
}

Result<store::MediaAssetRecord> write_provider_image_asset(const fs::path& media_root, std::int64_t stamp_ms,
                                                    std::size_t number, const Json& image_node,
                                                    const GeneratedImageFields& fields,
                                                    std::string_view source_endpoint) {
  // The bytes arrive under a neutral name; only once they are known to be an image do
  // they get the name and type of what they are.
  auto incoming = reserve_generated_image_file(media_root, stamp_ms, number, "incoming");
  if (!incoming) return fail(std::move(incoming.error()));
  const fs::path incoming_path = media_root / *incoming;
  if (auto written = media_generation::write_generated_image_asset(incoming_path, image_node, source_endpoint);
      !written) {
    // The reservation has already created the file, so it must go even when the writer put nothing
    // in it.
    remove_unfinished_file(incoming_path);
    return fail(std::move(written.error()));
  }
  // Runs before the move, so bytes that fail the check never appear under an image name.
  auto image = media_generation::require_media_file(incoming_path, media_generation::SniffedKind::image,
                                                    "the provider's answer");
  if (!image) {
    remove_unfinished_file(incoming_path);
    return fail(std::move(image.error()));
  }
  // Starts again from the caller's stamp, not the one the incoming file got, so the two names may
  // differ in it. Success moves the incoming file away and leaves nothing to remove; a failure
  // leaves it in place, hence the removal below.
  auto relative = place_generated_image_file(media_root, incoming_path, stamp_ms, number, image->extension);
  if (!relative) {
    remove_unfinished_file(incoming_path);
    return fail(std::move(relative.error()));
  }
  return build_generated_image_record(media_root, *relative, image->mime_type, false, fields);
}

Result<store::MediaAssetRecord> write_placeholder_image_asset(const fs::path& media_root, std::int64_t stamp_ms,
                                                       std::size_t number,
                                                       const std::optional<std::string>& card_title,
                                                       std::string_view prompt, const GeneratedImageFields& fields) {
  // The type is known beforehand, so the card is reserved under its final name and written there,
  // with no move; until the write ends, that name holds an unfinished file.
  auto relative = reserve_generated_image_file(media_root, stamp_ms, number, "svg");
  if (!relative) return fail(std::move(relative.error()));
  const fs::path target = media_root / *relative;
  const std::string title = card_title.value_or(std::string(kPlaceholderImageTitle));
  if (auto written = workspace::write_placeholder_svg(target, title, take_chars(prompt, kPlaceholderSubtitleChars),
                                           kPlaceholderImageColor);
      !written) {
    remove_unfinished_file(target);
    return fail(std::move(written.error()));
  }
  return build_generated_image_record(media_root, *relative, "image/svg+xml", true, fields);
}

// Call it once the file is complete under its final name: the hash is read from disk here, and
// `exists` is set without a look at the disk.
store::MediaAssetRecord build_generated_image_record(const fs::path& media_root, std::string_view relative_path,
                                              std::string_view mime_type, bool placeholder,
                                              const GeneratedImageFields& fields) {
  const fs::path absolute = media_root / fs::path(std::string(relative_path));
  store::MediaAssetRecord record;
  record.id = make_id("media");
  record.source = "generated";
  record.project_id = fields.project_id;
  record.title = fields.title;
  record.prompt = fields.prompt;
  record.provider = fields.provider;
  record.provider_template = fields.provider_template;
  record.model = fields.model;
  record.aspect_ratio = fields.aspect_ratio;
  record.size = fields.size;
  record.quality = fields.quality;
  record.mime_type = std::string(mime_type);
  if (auto hash = workspace::file_content_hash(absolute)) record.content_hash = std::move(*hash);
  record.relative_path = std::string(relative_path);
  record.created_at = now_rfc3339();
  record.updated_at = now_rfc3339();
  record.absolute_path = utf8_lossy(absolute.string());
  // Made from the path itself, not from the text form stored in `absolute_path`.
  record.preview_url = helpers::file_url_for_path(absolute);
  record.exists = true;
  // Left unset for a real image rather than set to false.
  if (placeholder) record.placeholder = true;
  return record;
}

}  // namespace vantor::commands::generation
