/*
 * Ties the subject library's structs to the JSON keys they are stored under, and supplies the
 * helpers that read, clean and locate their data. Attribute and SKU lists from a payload go
 * through the same record reading as stored records, and reading does not trim or drop entries.
 * That is left to the normalizing functions, where SKU cleaning reuses attribute cleaning for its
 * nested list. Image paths are resolved separately against a subject's folder, with a look at the
 * disk for each one. No state is kept between calls.
 */
#include "store/subject_records.h"

#include "base/text_helpers.h"

#include <algorithm>
#include <cstdint>

#include "base/clock.h"
#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD(store::SubjectAttribute, "SubjectAttribute", required("key", &R::key), required("value", &R::value));

VANTOR_RECORD(store::SubjectSku, "SubjectSku",
    required("id", &R::id), required("name", &R::name), required("attributes", &R::attributes));

VANTOR_RECORD(store::SubjectCategory, "SubjectCategory",
    required("id", &R::id), required("name", &R::name), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

// "brandId" and "skus" are the only keys an array form may end before: they take their
// missing-key values there, so they are `defaulted` (an empty optional for "brandId").
VANTOR_RECORD(store::SubjectRecord, "SubjectRecord",
    required("id", &R::id), required("name", &R::name), optional("categoryId", &R::category_id),
    optional("description", &R::description), required("tags", &R::tags),
    required("attributes", &R::attributes), required("imagePaths", &R::image_paths),
    optional("voicePath", &R::voice_path), optional("videoPath", &R::video_path),
    optional("voiceScript", &R::voice_script), optional("voice", &R::voice),
    defaulted("brandId", &R::brand_id).skip_if_absent(), defaulted("skus", &R::skus).skip_if_empty(),
    required("createdAt", &R::created_at), required("updatedAt", &R::updated_at),
    required("absoluteImagePaths", &R::absolute_image_paths), required("previewUrls", &R::preview_urls),
    optional("primaryPreviewUrl", &R::primary_preview_url),
    optional("absoluteVoicePath", &R::absolute_voice_path),
    optional("voicePreviewUrl", &R::voice_preview_url),
    optional("absoluteVideoPath", &R::absolute_video_path),
    optional("videoPreviewUrl", &R::video_preview_url));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(SubjectAttribute)
VANTOR_DEFINE_RECORD_IO(SubjectSku)
VANTOR_DEFINE_RECORD_IO(SubjectCategory)
VANTOR_DEFINE_RECORD_IO(SubjectRecord)

namespace {

// Separates "not given" from "given but empty": null succeeds with no list, while a list that
// reads successfully is returned as present even with zero entries. A read failure is passed on as
// the error, never turned into an absent list.
template <class T>
Result<std::optional<std::vector<T>>> read_payload_list(Json value) {
  if (value.is_null()) return std::optional<std::vector<T>>();
  auto list = record_io::from_value<std::vector<T>>(std::move(value));
  if (!list) return fail(std::move(list.error()));
  return std::optional<std::vector<T>>(std::move(*list));
}

// Stand-in for the start-up migration's path helper: the same path when it exists,
// else its copy under the legacy workspace folder when that one exists.
std::filesystem::path normalize_legacy_workspace_path(const std::filesystem::path& path) {
  // The error_code overload reports a failed lookup without throwing, and such a failure counts as
  // "does not exist".
  std::error_code error;
  if (std::filesystem::exists(path, error) && !error) return path;
  const std::string text = path.string();
  const std::string_view current = "/.vantor";
  // Both tests want the folder as a whole path component: "/x/.vantor" and "/x/.vantor/a.png"
  // pass, "/x/.vantorish" does not.
  const bool inside = text.find("/.vantor/") != std::string::npos ||
                      std::string_view(text).ends_with(current);
  if (!inside) return path;
  std::string candidate;
  // Copies the text while swapping each occurrence, so "/x/.vantor/s1/a.png" becomes
  // "/x/.quellmarch/s1/a.png".
  for (std::size_t at = 0; at < text.size();) {
    if (std::string_view(text).substr(at).starts_with(current)) {
      candidate += "/.quellmarch";
      at += current.size();
    } else {
      candidate += text[at++];
    }
  }
  error.clear();
  if (std::filesystem::exists(candidate, error) && !error) return candidate;
  // With neither file on disk the caller still gets the current location, so a missing file yields
  // a path rather than an error.
  return path;
}

}  // namespace

Result<std::optional<std::vector<SubjectAttribute>>> read_subject_attribute_list(Json value) {
  return read_payload_list<SubjectAttribute>(std::move(value));
}

Result<std::optional<std::vector<SubjectSku>>> read_subject_sku_list(Json value) {
  return read_payload_list<SubjectSku>(std::move(value));
}

// Gives exactly one result per input in the same order, so index i of both lists names the same
// image, whether or not its file exists.
std::vector<std::string> absolute_subject_image_paths(const std::filesystem::path& subject_dir,
                                                      const std::vector<std::string>& image_paths) {
  std::vector<std::string> absolute;
  absolute.reserve(image_paths.size());
  for (const std::string& relative : image_paths) {
    absolute.push_back(normalize_legacy_workspace_path(subject_dir / relative).string());
  }
  return absolute;
}

std::vector<SubjectAttribute> normalize_subject_attributes(std::vector<SubjectAttribute> attributes) {
  std::vector<SubjectAttribute> kept;
  kept.reserve(attributes.size());
  for (SubjectAttribute& attribute : attributes) {
    std::string_view key = trim_text(attribute.key);
    std::string_view value = trim_text(attribute.value);
    // One filled side is enough to keep a pair: (" Color ", "") stays as ("Color", ""), and only a
    // pair blank on both sides goes. Duplicate keys are kept, in their given order.
    if (key.empty() && value.empty()) continue;
    kept.push_back(SubjectAttribute{std::string(key), std::string(value)});
  }
  return kept;
}

std::vector<SubjectSku> normalize_subject_skus(std::vector<SubjectSku> skus) {
  std::vector<SubjectSku> kept;
  kept.reserve(skus.size());
  for (SubjectSku& sku : skus) {
    std::string_view name = trim_text(sku.name);
    // The name decides alone: an SKU with a blank name is dropped even if it has an id or
    // attributes.
    if (name.empty()) continue;
    std::string_view id = trim_text(sku.id);
    SubjectSku clean;
    // An id already present survives trimmed, so cleaning a stored SKU again does not give it a
    // new identity; only a blank one gets a generated id.
    clean.id = id.empty() ? make_id("sku") : std::string(id);
    clean.name = std::string(name);
    clean.attributes = normalize_subject_attributes(std::move(sku.attributes));
    kept.push_back(std::move(clean));
  }
  return kept;
}

}  // namespace vantor::store
