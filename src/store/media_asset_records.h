#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

// One file of the media library: a generated, imported or received image, video or
// audio file (store key "mediaAssets"; also the "assets" of the media catalogue file,
// which is written from the value form). Time stamps are RFC 3339 text as the
// producers write them, kept verbatim.
struct MediaAssetRecord {
  std::string id;
  std::string source;  // "generated", "imported", "chat-upload", "knowledge-api", or any text
  std::optional<std::string> source_domain;
  std::optional<std::string> source_link;
  std::optional<std::string> project_id;
  std::optional<std::string> title;
  std::optional<std::string> prompt;
  std::optional<std::string> provider;
  std::optional<std::string> provider_template;
  std::optional<std::string> model;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> size;
  std::optional<std::string> quality;
  std::optional<std::string> mime_type;
  std::optional<std::string> content_hash;
  std::optional<std::string> relative_path;
  std::optional<std::string> bound_manuscript_path;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> absolute_path;
  std::optional<std::string> preview_url;
  std::optional<std::string> thumbnail_url;
  bool exists = false;  // required when read: a missing flag is not false
  // True for a drawn stand-in of a generated image that could not be made; absent for
  // real media.
  std::optional<bool> placeholder;

  bool operator==(const MediaAssetRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(MediaAssetRecord);

// One cover image made by cover generation (store key "coverAssets"; also the
// "assets" of the cover catalogue file). It has no creation time of its own.
struct CoverAssetRecord {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> template_name;
  std::optional<std::string> prompt;
  std::optional<std::string> provider;
  std::optional<std::string> provider_template;
  std::optional<std::string> model;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> size;
  std::optional<std::string> quality;
  std::optional<std::string> relative_path;
  std::optional<std::string> preview_url;
  bool exists = false;
  std::string updated_at;

  bool operator==(const CoverAssetRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(CoverAssetRecord);

}  // namespace vantor::store
