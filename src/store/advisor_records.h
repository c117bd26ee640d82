#pragma once

// Advisors (personas that take part in chats and team rooms) and the videos of their
// YouTube channels. Every key is always written, an absent optional value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

struct AdvisorRecord {
  std::string id;
  std::string name;
  std::string avatar;
  std::string personality;
  std::string system_prompt;
  std::optional<std::string> knowledge_language;
  std::vector<std::string> knowledge_files;
  std::optional<Json> youtube_channel;  // any JSON value; a stored null reads as absent
  std::optional<std::string> member_skill_ref;
  std::optional<std::string> member_skill_status;
  std::optional<std::string> member_skill_version;
  std::optional<std::string> member_skill_last_distilled_at;
  std::optional<std::string> member_skill_last_error;
  std::optional<std::string> member_skill_candidate_version;
  std::optional<std::string> member_skill_candidate_path;
  std::optional<std::string> member_skill_candidate_created_at;
  std::optional<std::string> member_skill_candidate_source_event;
  std::optional<std::string> detected_knowledge_language;
  std::optional<std::string> language_detection_status;
  std::optional<double> language_confidence;  // written as null when not finite
  std::optional<bool> kestrix_visible;
  std::optional<std::int64_t> kestrix_order;
  std::string created_at;
  std::string updated_at;

  bool operator==(const AdvisorRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(AdvisorRecord);

struct AdvisorVideoRecord {
  std::string id;
  std::string advisor_id;
  std::string title;
  std::string published_at;
  std::string status;  // subtitle processing state; "failed" videos are retried
  std::int64_t retry_count = 0;
  std::optional<std::string> error_message;
  std::optional<std::string> subtitle_file;
  std::optional<std::string> video_url;
  std::optional<std::string> channel_id;
  std::string created_at;
  std::string updated_at;

  bool operator==(const AdvisorVideoRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(AdvisorVideoRecord);

}  // namespace vantor::store
