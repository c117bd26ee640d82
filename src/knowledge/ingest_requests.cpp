#include "knowledge/ingest_requests.h"

#include "base/payload.h"
#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(knowledge::KnowledgeSourceInput, "KnowledgeSourceInput",
    record_io::optional("appId", &R::app_id), record_io::optional("pluginId", &R::plugin_id),
    record_io::optional("externalId", &R::external_id),
    record_io::optional("sourceDomain", &R::source_domain),
    record_io::optional("sourceLink", &R::source_link), record_io::optional("sourceUrl", &R::source_url),
    record_io::optional("capturedAt", &R::captured_at));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::KnowledgeEntryStatsInput, "KnowledgeEntryStatsInput",
    record_io::optional("likes", &R::likes), record_io::optional("collects", &R::collects));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::KnowledgeEntryContentInput, "KnowledgeEntryContentInput",
    record_io::defaulted("title", &R::title), record_io::optional("author", &R::author),
    record_io::optional("authorId", &R::author_id), record_io::optional("authorUrl", &R::author_url),
    record_io::optional("authorProfileUrl", &R::author_profile_url),
    record_io::optional("authorAvatarUrl", &R::author_avatar_url),
    record_io::optional("authorDescription", &R::author_description),
    record_io::optional("authorPlatformUserId", &R::author_platform_user_id),
    record_io::optional("text", &R::text), record_io::optional("excerpt", &R::excerpt),
    record_io::optional("html", &R::html), record_io::optional("description", &R::description),
    record_io::optional("summary", &R::summary), record_io::optional("siteName", &R::site_name),
    record_io::optional("transcript", &R::transcript), record_io::defaulted("tags", &R::tags),
    record_io::optional("stats", &R::stats), record_io::optional("metadata", &R::metadata));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::KnowledgeEntryAssetsInput, "KnowledgeEntryAssetsInput",
    record_io::optional("coverUrl", &R::cover_url), record_io::defaulted("imageUrls", &R::image_urls),
    record_io::optional("videoUrl", &R::video_url), record_io::optional("thumbnailUrl", &R::thumbnail_url));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::KnowledgeIngestOptionsInput, "KnowledgeIngestOptionsInput",
    record_io::optional("dedupeKey", &R::dedupe_key), record_io::defaulted("allowUpdate", &R::allow_update),
    record_io::defaulted("summarize", &R::summarize), record_io::defaulted("transcribe", &R::transcribe));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::KnowledgeEntryIngestRequest, "KnowledgeEntryIngestRequest",
    record_io::optional("spaceId", &R::space_id), record_io::defaulted("kind", &R::kind),
    record_io::defaulted("source", &R::source), record_io::defaulted("content", &R::content),
    record_io::defaulted("assets", &R::assets), record_io::defaulted("options", &R::options));

namespace knowledge {

VANTOR_DEFINE_RECORD_IO(KnowledgeSourceInput)
VANTOR_DEFINE_RECORD_IO(KnowledgeEntryStatsInput)
VANTOR_DEFINE_RECORD_IO(KnowledgeEntryContentInput)
VANTOR_DEFINE_RECORD_IO(KnowledgeEntryAssetsInput)
VANTOR_DEFINE_RECORD_IO(KnowledgeIngestOptionsInput)
VANTOR_DEFINE_RECORD_IO(KnowledgeEntryIngestRequest)

Result<KnowledgeEntryIngestRequest> entry_ingest_request_from_text(std::string_view text) {
  return record_io::from_text<KnowledgeEntryIngestRequest>(text);
}

Result<KnowledgeEntryIngestRequest> entry_ingest_request_from_value(Json payload) {
  return record_io::from_value<KnowledgeEntryIngestRequest>(std::move(payload));
}

std::optional<std::string> source_link_of(const KnowledgeSourceInput& source) {
  if (auto link = normalize_optional_string(source.source_link)) return link;
  return normalize_optional_string(source.source_url);
}

}  // namespace knowledge
}  // namespace vantor
