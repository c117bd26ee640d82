#pragma once

// The request of one knowledge entry and its parts, as the library channel, the local
// knowledge API, profile learning and the converters hand it in. Every key is
// optional; unlisted keys are skipped; a key given twice, a value of the wrong type, or
// null where a plain text, flag, list or record is expected fails the reading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::knowledge {

// Where an entry came from.
struct KnowledgeSourceInput {
  std::optional<std::string> app_id;
  std::optional<std::string> plugin_id;
  std::optional<std::string> external_id;
  std::optional<std::string> source_domain;
  std::optional<std::string> source_link;
  std::optional<std::string> source_url;
  std::optional<std::string> captured_at;

  bool operator==(const KnowledgeSourceInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeSourceInput);

struct KnowledgeEntryStatsInput {
  std::optional<std::int64_t> likes;
  std::optional<std::int64_t> collects;

  bool operator==(const KnowledgeEntryStatsInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeEntryStatsInput);

// The text and author part of an entry.
struct KnowledgeEntryContentInput {
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> author_id;
  std::optional<std::string> author_url;
  std::optional<std::string> author_profile_url;
  std::optional<std::string> author_avatar_url;
  std::optional<std::string> author_description;
  std::optional<std::string> author_platform_user_id;
  std::optional<std::string> text;
  std::optional<std::string> excerpt;
  std::optional<std::string> html;
  std::optional<std::string> description;
  std::optional<std::string> summary;
  std::optional<std::string> site_name;
  std::optional<std::string> transcript;
  std::vector<std::string> tags;
  std::optional<KnowledgeEntryStatsInput> stats;
  std::optional<Json> metadata;  // carried through as sent; null reads as absent

  bool operator==(const KnowledgeEntryContentInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeEntryContentInput);

// Media links of an entry: web URLs, data URLs or local paths.
struct KnowledgeEntryAssetsInput {
  std::optional<std::string> cover_url;
  std::vector<std::string> image_urls;
  std::optional<std::string> video_url;
  std::optional<std::string> thumbnail_url;

  bool operator==(const KnowledgeEntryAssetsInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeEntryAssetsInput);

struct KnowledgeIngestOptionsInput {
  std::optional<std::string> dedupe_key;
  bool allow_update = true;  // false: a duplicate is answered instead of updated
  bool summarize = false;    // reported back; starts nothing
  bool transcribe = false;   // reported back; the writer's own rule decides

  bool operator==(const KnowledgeIngestOptionsInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeIngestOptionsInput);

// One knowledge entry to ingest.
struct KnowledgeEntryIngestRequest {
  std::optional<std::string> space_id;
  std::string kind;
  KnowledgeSourceInput source;
  KnowledgeEntryContentInput content;
  KnowledgeEntryAssetsInput assets;
  KnowledgeIngestOptionsInput options;

  bool operator==(const KnowledgeEntryIngestRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeEntryIngestRequest);

// The request read from a body text (errors carry their position) or from a parsed
// channel payload; both give the same record.
Result<KnowledgeEntryIngestRequest> entry_ingest_request_from_text(std::string_view text);
Result<KnowledgeEntryIngestRequest> entry_ingest_request_from_value(Json payload);

// The one source URL of a request: the trimmed sourceLink when it is not blank, else
// the trimmed sourceUrl when that is not blank, else none.
std::optional<std::string> source_link_of(const KnowledgeSourceInput& source);

}  // namespace vantor::knowledge
