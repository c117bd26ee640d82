#include "manuscripts/write_proposals.h"

#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/content_save.h"
#include "manuscripts/write_proposal_store.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor {

VANTOR_RECORD(manuscripts::WriteProposalRequest, "WriteProposalRequest",
    optional("filePath", &R::file_path), optional("path", &R::path));

VANTOR_RECORD(manuscripts::WriteProposalAcceptRequest, "WriteProposalAcceptRequest",
    optional("filePath", &R::file_path), optional("path", &R::path),
    optional("proposedContentOverride", &R::proposed_content_override),
    optional("baseVersion", &R::base_version));

}  // namespace vantor

namespace vantor::manuscripts {

namespace {

Result<std::optional<store::ManuscriptWriteProposalRecord>> find_proposal(AppState& state, std::string_view path) {
  return persistence::with_store(
      state, [&](const store::AppStore& store) { return manuscript_write_proposal_by_file_path(store, path); });
}

}  // namespace

Result<Json> get_write_proposal(AppState& state, std::string_view file_path) {
  auto proposal = find_proposal(state, file_path);
  if (!proposal) return fail(std::move(proposal.error()));
  return Json{{"proposal", *proposal ? write_record_value(**proposal) : Json(nullptr)}, {"success", true}};
}

Result<Json> accept_write_proposal(const state::AppHandle& app, AppState& state,
                                   const WriteProposalAcceptRequest& request) {
  const std::string path = first_text(request.file_path, request.path).value_or("");
  const std::optional<std::string> override_text = normalize_optional_string(request.proposed_content_override);
  auto found = find_proposal(state, path);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail("未找到待审改稿提案");
  const store::ManuscriptWriteProposalRecord& proposal = **found;

  const std::string content = override_text.value_or(proposal.proposed_content);
  std::optional<Json> metadata;
  if (proposal.metadata && proposal.metadata->is_object()) metadata = proposal.metadata;
  // The proposal applies over the text it was made from, or over the version the user
  // reviewed it against: never over a change made since, which stays with its proposal.
  const std::string base_version =
      normalize_optional_string(request.base_version).value_or(manuscript_text_version(proposal.base_content));
  auto saved =
      save_manuscript_content(state, proposal.file_path, content, metadata, "ai-proposal-accepted", base_version);
  if (!saved && saved.error().is(ErrorKind::conflict)) {
    return manuscript_conflict_refusal(state, proposal.file_path, saved.error());
  }
  if (!saved) return fail(std::move(saved.error()));

  if (auto removed = reject_manuscript_write_proposal(app, state, proposal.file_path); !removed) {
    return fail(std::move(removed.error()));
  }
  Json answer = saved->is_object() ? std::move(*saved) : Json::object();
  answer["proposalId"] = proposal.id;
  answer["filePath"] = proposal.file_path;
  answer["content"] = content;
  return answer;
}

Result<Json> reject_write_proposal(const state::AppHandle& app, AppState& state, std::string_view file_path) {
  auto removed = reject_manuscript_write_proposal(app, state, file_path);
  if (!removed) return fail(std::move(removed.error()));
  return Json{{"removed", *removed}, {"success", true}};
}

// ---- The channels ----------------------------------------------------------------

namespace {

std::string proposal_path(const WriteProposalRequest& request) {
  return first_text(request.file_path, request.path).value_or("");
}

}  // namespace

Result<Json> get_write_proposal(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<WriteProposalRequest>(
      payload, [&](const auto& request) { return get_write_proposal(state, proposal_path(request)); });
}

Result<Json> accept_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload) {
  return with_request<WriteProposalAcceptRequest>(
      payload, [&](const auto& request) { return accept_write_proposal(app, state, request); });
}

Result<Json> reject_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload) {
  return with_request<WriteProposalRequest>(payload, [&](const auto& request) {
    const std::string path = proposal_path(request);
    return reject_write_proposal(app, state, std::string_view(path));
  });
}

}  // namespace vantor::manuscripts
