#include "tools/app_cli/manuscript_write.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "helpers/relative_paths.h"
#include "manuscripts/write_proposal_store.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/authoring_target.h"
#include "workspace/markdown.h"

namespace vantor::tools::app_cli {

namespace {

constexpr std::string_view kNoAuthoringProject = "manuscripts write-current requires an active authoring project";
constexpr std::string_view kProposalQueuedMessage =
    "已生成待审改稿提案。请在稿件编辑器里查看 diff，并手动接受或拒绝。";
constexpr std::string_view kProposalUnchangedMessage = "AI 返回的稿件与当前内容一致，没有生成新的改稿提案。";

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::ManuscriptWriteRequest, "ManuscriptWriteCurrentRequest",
    optional("content", &R::content), optional("metadata", &R::metadata));

}  // namespace vantor

namespace vantor::tools::app_cli {

Result<ManuscriptWriteRequest> read_manuscript_write_request(const Json& payload) {
  return record_io::read_request<ManuscriptWriteRequest>(payload);
}

std::string empty_manuscript_content_refusal() {
  const Json envelope{
      {"action", "manuscripts.writeCurrent"},
      {"error",
       {{"code", "EMPTY_CONTENT_REJECTED"},
        {"message",
         "manuscripts.writeCurrent requires non-empty content; use Write(path=\"manuscripts://current\", "
         "content=\"完整正文\")"},
        {"retryable", false}}},
      {"ok", false},
      {"tool", "workflow"}};
  return envelope.dump();
}

Result<std::optional<Json>> AppCliExecutor::maybe_queue_writing_manuscript_proposal(
    std::string_view target_path, std::string_view content, std::optional<Json> metadata) const {
  if (!session_id) return std::optional<Json>();
  auto package = associated_longform_package(state, *session_id);
  if (!package || !*package) return std::optional<Json>();
  const std::string file_path = helpers::normalize_relative_path(target_path);
  if (file_path != helpers::normalize_relative_path((*package)->file_path)) return std::optional<Json>();

  auto current = call_channel("manuscripts:read", Json(file_path));
  if (!current) return fail(std::move(current.error()));
  std::string base_content = payload_string(*current, "content").value_or("");
  // The file keeps its own front matter; the model's is dropped.
  std::string proposed = workspace::compose_markdown_with_frontmatter(
      workspace::strip_markdown_frontmatter(content), workspace::extract_markdown_frontmatter_block(base_content));
  if (proposed == base_content) {
    return std::optional<Json>(Json{{"success", true},
                                    {"proposalCreated", false},
                                    {"unchanged", true},
                                    {"filePath", file_path},
                                    {"message", kProposalUnchangedMessage}});
  }

  const std::string now = now_iso();
  store::ManuscriptWriteProposalRecord record{
      .id = make_id("manuscript-proposal"),
      .file_path = file_path,
      .session_id = std::string(*session_id),
      .tool_call_id = call_id ? std::optional<std::string>(std::string(*call_id)) : std::nullopt,
      .draft_type = (*package)->kind,
      .title = (*package)->title,
      .metadata = std::move(metadata),
      .base_content = std::move(base_content),
      .proposed_content = std::move(proposed),
      .created_at = now,
      .updated_at = now,
  };
  // One pending proposal per manuscript, stored and announced by the manuscripts area.
  auto stored = vantor::manuscripts::upsert_manuscript_write_proposal(app, state, std::move(record));
  if (!stored) return fail(std::move(stored.error()));
  return std::optional<Json>(Json{{"success", true},
                                  {"proposalCreated", true},
                                  {"requiresReview", true},
                                  {"filePath", stored->file_path},
                                  {"proposal", write_record_value(*stored)},
                                  {"message", kProposalQueuedMessage}});
}

Result<Json> AppCliExecutor::handle_manuscript_write_current(const Json& payload) const {
  auto request = read_manuscript_write_request(payload);
  if (!request) return fail(std::move(request.error()));
  return write_current_manuscript(*request);
}

Result<Json> AppCliExecutor::write_current_manuscript(const ManuscriptWriteRequest& request) const {
  if (!session_id) return fail(std::string(kNoAuthoringProject));
  auto target = current_authoring_target(state, *session_id);
  if (!target || !*target) return fail(std::string(kNoAuthoringProject));
  const auto content = normalize_optional_string(request.content);
  if (!content) return fail(empty_manuscript_content_refusal());
  const std::string& project_path = (*target)->project_path;

  std::optional<Json> metadata;
  if (request.metadata) metadata = request.metadata->value;
  if (auto refusal = validate_authoring_save_content((*target)->kind, *content)) return fail(std::move(*refusal));
  auto proposal = maybe_queue_writing_manuscript_proposal(project_path, *content, metadata);
  if (!proposal) return fail(std::move(proposal.error()));
  if (*proposal) return std::move(**proposal);

  // The text is saved as the model wrote it, surrounding blanks included.
  Json body{{"content", *request.content}, {"path", project_path}};
  if (metadata) body["metadata"] = std::move(*metadata);
  auto saved = call_channel("manuscripts:save", std::move(body));
  if (!saved) return fail(std::move(saved.error()));
  return Json{{"projectPath", project_path},
              {"contentPath", helpers::join_relative(project_path, "content.md")},
              {"savedBytes", content->size()},
              {"result", std::move(*saved)}};
}

}  // namespace vantor::tools::app_cli
