#include "store/archive_records.h"

#include <cmath>

#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD(store::ArchiveProfileRecord, "ArchiveProfileRecord",
    required("id", &R::id), required("name", &R::name), optional("platform", &R::platform),
    optional("goal", &R::goal), optional("domain", &R::domain), optional("audience", &R::audience),
    required("toneTags", &R::tone_tags), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

VANTOR_RECORD(store::ArchiveSampleRecord, "ArchiveSampleRecord",
    required("id", &R::id), required("profileId", &R::profile_id), optional("title", &R::title),
    optional("content", &R::content), optional("excerpt", &R::excerpt), required("tags", &R::tags),
    required("images", &R::images), optional("platform", &R::platform), optional("sourceUrl", &R::source_url),
    optional("sampleDate", &R::sample_date), required("isFeatured", &R::is_featured),
    required("createdAt", &R::created_at));

VANTOR_RECORD(store::EmbeddingCacheRecord, "EmbeddingCacheRecord",
    required("filePath", &R::file_path), required("contentHash", &R::content_hash),
    required("embedding", &R::embedding), required("updatedAt", &R::updated_at));

VANTOR_RECORD(store::SimilarityCacheRecord, "SimilarityCacheRecord",
    required("manuscriptId", &R::manuscript_id), required("contentHash", &R::content_hash),
    required("knowledgeVersion", &R::knowledge_version), required("sortedIds", &R::sorted_ids),
    required("updatedAt", &R::updated_at));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(ArchiveProfileRecord)
VANTOR_DEFINE_RECORD_IO(ArchiveSampleRecord)
VANTOR_DEFINE_RECORD_IO(SimilarityCacheRecord)

namespace {

// A written null (or nothing) would make the whole store document unreadable, since
// each element must be a number; 0 keeps the vector's length and the document whole.
template <class J>
J with_finite_embedding(J written) {
  for (J& element : written["embedding"]) {
    if (element.is_number_float() && !std::isfinite(element.template get<double>())) {
      element = 0.0;
    }
  }
  return written;
}

}  // namespace

bool read_record_text(JsonCursor& cursor, EmbeddingCacheRecord& out) {
  return record_io::read_record_text_impl(cursor, out);
}
bool read_record_value(Json&& value, EmbeddingCacheRecord& out, std::string& error) {
  return record_io::read_record_value_impl(std::move(value), out, error);
}
OrderedJson write_record_ordered(const EmbeddingCacheRecord& record) {
  return with_finite_embedding(record_io::write_ordered_impl(record));
}
Json write_record_value(const EmbeddingCacheRecord& record) {
  return with_finite_embedding(record_io::write_value_impl(record));
}

}  // namespace vantor::store
