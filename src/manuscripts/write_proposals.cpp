#include "manuscripts/write_proposals.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "manuscripts/content_save.h"
#include "manuscripts/write_proposal_store.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::manuscripts {

namespace {

std::string payload_proposal_path(const Json& payload) {
  if (auto path = payload_string(payload, "filePath")) return std::move(*path);
  return payload_string(payload, "path").value_or("");
}

Result<std::optional<ManuscriptWriteProposalRecord>> find_proposal(AppState& state, std::string_view path) {
  return persistence::with_store(
      state, [&](const AppStore& store) { return manuscript_write_proposal_by_file_path(store, path); });
}

}  // namespace

Result<Json> get_write_proposal(const state::AppHandle&, AppState& state, const Json& payload) {
  auto proposal = find_proposal(state, payload_proposal_path(payload));
  if (!proposal) return fail(std::move(proposal.error()));
  return Json{{"proposal", *proposal ? write_record_value(**proposal) : Json(nullptr)}, {"success", true}};
}

Result<Json> accept_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload) {
  const std::string path = payload_proposal_path(payload);
  const std::optional<std::string> override_text = payload_string(payload, "proposedContentOverride");
  auto found = find_proposal(state, path);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail("未找到待审改稿提案");
  const ManuscriptWriteProposalRecord& proposal = **found;

  const std::string content = override_text.value_or(proposal.proposed_content);
  std::optional<Json> metadata;
  if (proposal.metadata && proposal.metadata->is_object()) metadata = proposal.metadata;
  // The proposal applies over the text it was made from, or over the version the user
  // reviewed it against: never over a change made since, which stays with its proposal.
  std::optional<std::string> base_version = payload_string(payload, "baseVersion");
  if (!base_version || base_version->empty()) base_version = manuscript_text_version(proposal.base_content);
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

Result<Json> reject_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto removed = reject_manuscript_write_proposal(app, state, payload_proposal_path(payload));
  if (!removed) return fail(std::move(removed.error()));
  return Json{{"removed", *removed}, {"success", true}};
}

}  // namespace vantor::manuscripts
