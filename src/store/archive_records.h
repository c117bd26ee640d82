#pragma once

// Content archives (named collections of reference posts) and their samples, and the
// embedding and similarity caches of the manuscripts. Every key is written in both
// forms, an absent optional value as null.
//
// Time stamps differ by record: the archive records keep JSON integers of epoch
// milliseconds, the two caches decimal texts of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

struct ArchiveProfileRecord {
  std::string id;
  std::string name;
  std::optional<std::string> platform;
  std::optional<std::string> goal;
  std::optional<std::string> domain;
  std::optional<std::string> audience;
  std::vector<std::string> tone_tags;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const ArchiveProfileRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ArchiveProfileRecord);

struct ArchiveSampleRecord {
  std::string id;
  std::string profile_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> excerpt;
  std::vector<std::string> tags;
  std::vector<std::string> images;
  std::optional<std::string> platform;
  std::optional<std::string> source_url;
  std::optional<std::string> sample_date;
  std::int64_t is_featured = 0;  // 1 featured, 0 not; stored as a number, never a boolean
  std::int64_t created_at = 0;

  bool operator==(const ArchiveSampleRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ArchiveSampleRecord);

// The embedding of one manuscript file, valid while its content hash is unchanged.
// An element that is not finite has no JSON form; it is written as 0 so that the store
// document still reads back whole.
struct EmbeddingCacheRecord {
  std::string file_path;
  std::string content_hash;
  std::vector<double> embedding;
  std::string updated_at;

  bool operator==(const EmbeddingCacheRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(EmbeddingCacheRecord);

// The similarity ranking of knowledge items for one manuscript content hash and one
// knowledge-base version.
struct SimilarityCacheRecord {
  std::string manuscript_id;
  std::string content_hash;
  std::string knowledge_version;
  std::vector<std::string> sorted_ids;
  std::string updated_at;

  bool operator==(const SimilarityCacheRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SimilarityCacheRecord);

}  // namespace vantor::store
