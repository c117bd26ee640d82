#include "knowledge/note_folder.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"

namespace vantor::knowledge {

namespace {

Json text_or_null(const std::optional<std::string>& value) {
  auto text = normalize_optional_string(value);
  return text ? Json(std::move(*text)) : Json(nullptr);
}

}  // namespace

Json note_meta_json(const NoteFolderMeta& meta) {
  Json out = Json::object();
  out["author"] = meta.author;
  out["authorAvatarUrl"] = text_or_null(meta.author_avatar_url);
  out["authorDescription"] = text_or_null(meta.author_description);
  out["authorId"] = text_or_null(meta.author_id);
  out["authorUrl"] = text_or_null(meta.author_url);
  out["captureKind"] = meta.capture_kind;
  out["cover"] = text_or_null(meta.cover);
  out["createdAt"] = meta.created_at;
  out["dedupeKey"] = text_or_null(meta.dedupe_key);
  out["description"] = text_or_null(meta.description);
  out["excerpt"] = text_or_null(meta.excerpt);
  out["externalId"] = text_or_null(meta.external_id);
  out["htmlFile"] = text_or_null(meta.html_file);
  out["id"] = meta.id;
  out["images"] = meta.images;
  out["metadata"] = meta.metadata ? *meta.metadata : Json(nullptr);
  out["siteName"] = text_or_null(meta.site_name);
  out["sourceAppId"] = text_or_null(meta.source_app_id);
  out["sourceDomain"] = text_or_null(meta.source_domain);
  out["sourceLink"] = text_or_null(meta.source_link);
  out["sourcePluginId"] = text_or_null(meta.source_plugin_id);
  out["sourceUrl"] = text_or_null(meta.source_link);
  out["stats"] = Json{{"collects", meta.collects ? Json(*meta.collects) : Json(nullptr)}, {"likes", meta.likes}};
  out["tags"] = meta.tags;
  out["title"] = meta.title;
  out["transcriptFile"] = text_or_null(meta.transcript_file);
  out["transcriptionError"] = text_or_null(meta.transcription_error);
  out["transcriptionStatus"] = text_or_null(meta.transcription_status);
  out["type"] = meta.type;
  out["updatedAt"] = meta.updated_at;
  out["video"] = text_or_null(meta.video);
  out["videoUrl"] = text_or_null(meta.video_url);
  return out;
}

}  // namespace vantor::knowledge
