#pragma once

// The folder of one note entry: "<knowledge>/<entry root>/<note id>/" holding
// meta.json (32 keys, always all present), and when the note has them content.md,
// content.html, transcript.md, the "images" folder and the video file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::knowledge {

inline constexpr std::string_view kNoteMetaFile = "meta.json";
inline constexpr std::string_view kNoteContentFile = "content.md";
inline constexpr std::string_view kNoteHtmlFile = "content.html";
inline constexpr std::string_view kNoteTranscriptFile = "transcript.md";
inline constexpr std::string_view kNoteImagesFolder = "images";

// The facts of a note's meta.json. Optional texts that are blank are written as null.
struct NoteFolderMeta {
  std::string author;
  std::optional<std::string> author_avatar_url;
  std::optional<std::string> author_description;
  std::optional<std::string> author_id;
  std::optional<std::string> author_url;
  std::string capture_kind;
  std::optional<std::string> cover;  // relative to the note folder
  std::string created_at;
  std::optional<std::string> dedupe_key;
  std::optional<std::string> description;
  std::optional<std::string> excerpt;
  std::optional<std::string> external_id;
  std::optional<std::string> html_file;
  std::string id;
  std::vector<std::string> images;  // relative to the note folder, in picture order
  std::optional<Json> metadata;     // as sent
  std::optional<std::string> site_name;
  std::optional<std::string> source_app_id;
  std::optional<std::string> source_domain;
  std::optional<std::string> source_link;  // also written as "sourceUrl"
  std::optional<std::string> source_plugin_id;
  std::int64_t likes = 0;
  std::optional<std::int64_t> collects;
  std::vector<std::string> tags;
  std::string title;
  std::optional<std::string> transcript_file;
  std::optional<std::string> transcription_error;
  std::optional<std::string> transcription_status;
  std::string type;
  std::string updated_at;
  std::optional<std::string> video;  // relative to the note folder
  std::optional<std::string> video_url;
};

// The meta.json object: a key-sorted map of all 32 keys.
Json note_meta_json(const NoteFolderMeta& meta);

}  // namespace vantor::knowledge
