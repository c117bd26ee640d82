#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "record_io/record_io.h"

// The structured requests of the knowledge library's list, detail and rebuild views,
// read from a JSON object or from an array of the fields in order.
namespace vantor::library {

// An unsigned count in a request. Read from a JSON integer from 0 to 2^64-1 only; its
// reader's messages call it "usize" ("invalid value: integer `-1`, expected usize").
struct Count {
  std::uint64_t value = 0;

  bool operator==(const Count&) const = default;
};

// One page of the catalog list; every field optional.
struct KnowledgeListPageRequest {
  std::optional<std::string> cursor;
  std::optional<Count> limit;
  std::optional<std::string> kind;
  std::optional<std::string> query;
  std::optional<std::string> sort;
  std::optional<bool> ready_for_wander_only;

  bool operator==(const KnowledgeListPageRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeListPageRequest);

// One item of the catalog; both fields required.
struct KnowledgeItemDetailRequest {
  std::string item_id;
  std::string kind;

  bool operator==(const KnowledgeItemDetailRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeItemDetailRequest);

// A catalog rebuild; every field optional.
struct KnowledgeRebuildCatalogRequest {
  std::optional<std::string> mode;
  std::optional<std::string> source_id;
  std::optional<bool> include_visual_index;

  bool operator==(const KnowledgeRebuildCatalogRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeRebuildCatalogRequest);

}  // namespace vantor::library
