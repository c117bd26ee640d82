#pragma once

// Adding documents to the knowledge base by one request: picked files copied into a new
// folder of the workspace ("copied-file"), or a folder of the user's registered where it
// is ("tracked-folder", "obsidian-vault").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::document_ingest::registry {

struct KnowledgeDocumentSourceOptionsInput {
  bool copy_into_workspace = true;
  bool allow_update = true;  // echoed back; a source with the same root is always refreshed

  bool operator==(const KnowledgeDocumentSourceOptionsInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeDocumentSourceOptionsInput);

struct KnowledgeDocumentSourceIngestRequest {
  std::optional<std::string> space_id;
  std::string kind;
  knowledge::KnowledgeSourceInput source;  // accepted, not used
  std::optional<std::string> name;
  std::vector<std::string> paths;
  std::optional<std::string> root_path;
  KnowledgeDocumentSourceOptionsInput options;
  // The user confirmed that pictures among the documents may go to the visual index
  // model (see knowledge::require_visual_index_consent).
  bool include_visual_index = false;

  bool operator==(const KnowledgeDocumentSourceIngestRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeDocumentSourceIngestRequest);

Result<KnowledgeDocumentSourceIngestRequest> document_source_ingest_request_from_text(std::string_view text);
Result<KnowledgeDocumentSourceIngestRequest> document_source_ingest_request_from_value(Json payload);

// Registers the request's source and answers the registry's answer (copied files) or
// {requestedOptions, source, success} (folder kinds). A handle is required.
Result<Json> ingest_document_source(const state::AppHandle* app, AppState& state,
                                    KnowledgeDocumentSourceIngestRequest request);

// Copies the picked files into one new source under the display name (blank: "Imported
// Files").
Result<Json> import_document_files(const state::AppHandle* app, AppState& state,
                                   const std::vector<std::filesystem::path>& files, std::string_view name,
                                   bool include_visual_index = false);

}  // namespace vantor::document_ingest::registry
