#pragma once

// The subject library's records: subjects (characters, brands, products …), their
// categories, key/value attributes and product variants (SKUs). Written in the store
// file (keys in table order) and as JSON values (keys sorted) for channel answers and
// the library's "categories.json" and "catalog.json".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::store {

// One key and value pair describing a subject or a variant.
struct SubjectAttribute {
  std::string key;
  std::string value;

  bool operator==(const SubjectAttribute&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SubjectAttribute);

// One variant of a product subject.
struct SubjectSku {
  std::string id;
  std::string name;
  std::vector<SubjectAttribute> attributes;

  bool operator==(const SubjectSku&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SubjectSku);

// One category of subjects; all four keys are always written.
struct SubjectCategory {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;

  bool operator==(const SubjectCategory&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SubjectCategory);

// One subject. Media paths are relative to the subject's folder (the library folder
// joined with "id"); the last seven keys are derived from them and stored as they are.
// "brandId" is left out when absent and "skus" when empty; every other absent optional
// value is written as null.
struct SubjectRecord {
  std::string id;
  std::string name;
  std::optional<std::string> category_id;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::vector<SubjectAttribute> attributes;
  std::vector<std::string> image_paths;
  std::optional<std::string> voice_path;
  std::optional<std::string> video_path;
  std::optional<std::string> voice_script;
  std::optional<Json> voice;  // the voice service's clone state; stored null reads as absent
  std::optional<std::string> brand_id;
  std::vector<SubjectSku> skus;
  std::string created_at;
  std::string updated_at;
  std::vector<std::string> absolute_image_paths;
  std::vector<std::string> preview_urls;
  std::optional<std::string> primary_preview_url;
  std::optional<std::string> absolute_voice_path;
  std::optional<std::string> voice_preview_url;
  std::optional<std::string> absolute_video_path;
  std::optional<std::string> video_preview_url;

  bool operator==(const SubjectRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SubjectRecord);

// Reads the "attributes" list of a subject create or update payload. The caller passes
// null for a missing key; null gives an absent list. Anything but an array fails with
// "invalid type: …, expected a sequence"; elements are objects or [key, value] arrays.
Result<std::optional<std::vector<SubjectAttribute>>> read_subject_attribute_list(Json value);

// Reads the "skus" list of a subject payload, like `read_subject_attribute_list`;
// elements are objects or [id, name, attributes] arrays.
Result<std::optional<std::vector<SubjectSku>>> read_subject_sku_list(Json value);

// For each relative image path, in order: the subject folder joined with it (an absolute
// path replaces the folder), moved to the legacy workspace folder when only that copy
// exists. One entry per input, whether the file exists or not.
std::vector<std::string> absolute_subject_image_paths(const std::filesystem::path& subject_dir,
                                                      const std::vector<std::string>& image_paths);

// Drops pairs whose trimmed key and value are both blank; trims the rest. Order kept,
// equal keys kept.
std::vector<SubjectAttribute> normalize_subject_attributes(std::vector<SubjectAttribute> attributes);

// Drops variants with a blank name; trims id and name, gives a blank id "sku-<epoch ms>",
// and normalises each variant's attributes. Order kept.
std::vector<SubjectSku> normalize_subject_skus(std::vector<SubjectSku> skus);

}  // namespace vantor::store
