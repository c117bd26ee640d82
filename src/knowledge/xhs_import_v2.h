#pragma once

// The newer import form of Xiaohongshu notes (note and comments as free JSON). It is
// acknowledged with a fixed description of what arrived; nothing is stored yet.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "record_io/record_io.h"

namespace vantor::knowledge {

struct XhsKnowledgeEntryImportV2Request {
  std::optional<std::string> space_id;
  KnowledgeSourceInput source;
  Json note;      // null when not sent
  Json comments;  // null when not sent
  KnowledgeIngestOptionsInput options;

  bool operator==(const XhsKnowledgeEntryImportV2Request&) const = default;
};
VANTOR_DECLARE_RECORD_IO(XhsKnowledgeEntryImportV2Request);

Result<XhsKnowledgeEntryImportV2Request> xhs_import_v2_request_from_text(std::string_view text);
Result<XhsKnowledgeEntryImportV2Request> xhs_import_v2_request_from_value(Json payload);

// {apiVersion: 2, entryId: null, persisted: false, platform: "xiaohongshu", received,
// stub: true, success: true}; fails with "xhs knowledge import v2 payload 不能为空" when
// both note and comments are null. Writes nothing, sends nothing.
Result<Json> ingest_xhs_entry_v2_stub(const XhsKnowledgeEntryImportV2Request& request);

}  // namespace vantor::knowledge
