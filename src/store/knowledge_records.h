#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

// Engagement counts of one knowledge note (the note's "stats").
struct KnowledgeNoteStatsRecord {
  std::int64_t likes = 0;  // required when read
  std::optional<std::int64_t> collects;

  bool operator==(const KnowledgeNoteStatsRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeNoteStatsRecord);

// One captured note of the knowledge base (store key "knowledgeNotes"). The workspace
// note folders are its lasting home; the store holds a copy. Every absent optional key
// is written as null, in the store file and in the value form alike.
struct KnowledgeNoteRecord {
  std::string id;
  std::optional<std::string> type;
  std::optional<std::string> source_domain;
  std::optional<std::string> source_link;
  std::optional<std::string> source_url;
  std::string title;
  std::string author;
  std::optional<std::string> author_id;
  std::optional<std::string> author_url;
  std::optional<std::string> author_avatar_url;
  std::optional<std::string> author_description;
  std::string content;
  std::optional<std::string> excerpt;
  std::optional<std::string> site_name;
  std::optional<std::string> capture_kind;
  std::optional<Json> metadata;  // null reads as absent
  std::optional<std::string> html_file;
  std::optional<std::string> html_file_url;
  std::vector<std::string> images;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> cover;
  std::optional<std::string> video;
  std::optional<std::string> video_url;
  std::optional<std::string> transcript;
  std::optional<std::string> transcription_status;
  KnowledgeNoteStatsRecord stats;
  std::string created_at;  // time stamp text, taken verbatim
  std::optional<std::string> folder_path;

  bool operator==(const KnowledgeNoteRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeNoteRecord);

// One author profile built from captured notes (store key "knowledgeAuthors").
// `note_count` is kept as its writer stored it, never recomputed from the ids.
struct KnowledgeAuthorRecord {
  std::string id;
  std::string type;  // "xhs-blogger" or "knowledge-author"
  std::string name;
  std::string platform;
  std::optional<std::string> platform_user_id;
  std::optional<std::string> handle;
  std::optional<std::string> profile_url;
  std::optional<std::string> avatar_url;
  std::optional<std::string> description;
  std::optional<std::string> source_domain;
  std::vector<std::string> linked_note_ids;
  std::int64_t note_count = 0;
  std::string first_seen_at;
  std::optional<std::string> latest_note_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> folder_path;

  bool operator==(const KnowledgeAuthorRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeAuthorRecord);

}  // namespace vantor::store
