#include "store/advisor_records.h"

#include <cmath>

#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD(store::AdvisorRecord, "AdvisorRecord",
    required("id", &R::id), required("name", &R::name), required("avatar", &R::avatar),
    required("personality", &R::personality), required("systemPrompt", &R::system_prompt),
    optional("knowledgeLanguage", &R::knowledge_language), required("knowledgeFiles", &R::knowledge_files),
    optional("youtubeChannel", &R::youtube_channel), optional("memberSkillRef", &R::member_skill_ref),
    optional("memberSkillStatus", &R::member_skill_status),
    optional("memberSkillVersion", &R::member_skill_version),
    optional("memberSkillLastDistilledAt", &R::member_skill_last_distilled_at),
    optional("memberSkillLastError", &R::member_skill_last_error),
    optional("memberSkillCandidateVersion", &R::member_skill_candidate_version),
    optional("memberSkillCandidatePath", &R::member_skill_candidate_path),
    optional("memberSkillCandidateCreatedAt", &R::member_skill_candidate_created_at),
    optional("memberSkillCandidateSourceEvent", &R::member_skill_candidate_source_event),
    optional("detectedKnowledgeLanguage", &R::detected_knowledge_language),
    optional("languageDetectionStatus", &R::language_detection_status),
    optional("languageConfidence", &R::language_confidence), optional("kestrixVisible", &R::kestrix_visible),
    optional("kestrixOrder", &R::kestrix_order), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

VANTOR_RECORD(store::AdvisorVideoRecord, "AdvisorVideoRecord",
    required("id", &R::id), required("advisorId", &R::advisor_id), required("title", &R::title),
    required("publishedAt", &R::published_at), required("status", &R::status),
    required("retryCount", &R::retry_count), optional("errorMessage", &R::error_message),
    optional("subtitleFile", &R::subtitle_file), optional("videoUrl", &R::video_url),
    optional("channelId", &R::channel_id), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

}  // namespace vantor

namespace vantor::store {

namespace {

// A confidence that is infinite or not a number has no JSON form: both writers give
// null, which reads back as absent.
template <class J>
J with_finite_language_confidence(J written) {
  J& confidence = written["languageConfidence"];
  if (confidence.is_number_float() && !std::isfinite(confidence.template get<double>())) {
    confidence = nullptr;
  }
  return written;
}

}  // namespace

bool read_record_text(JsonCursor& cursor, AdvisorRecord& out) {
  return record_io::read_record_text_impl(cursor, out);
}
bool read_record_value(Json&& value, AdvisorRecord& out, std::string& error) {
  return record_io::read_record_value_impl(std::move(value), out, error);
}
OrderedJson write_record_ordered(const AdvisorRecord& record) {
  return with_finite_language_confidence(record_io::write_ordered_impl(record));
}
Json write_record_value(const AdvisorRecord& record) {
  return with_finite_language_confidence(record_io::write_value_impl(record));
}

VANTOR_DEFINE_RECORD_IO(AdvisorVideoRecord)

}  // namespace vantor::store
