// src/interactive_runtime/authoring_contract.h
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "chat_turn/execution_contract.h"
#include "interactive_runtime/turn_loop.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}

namespace vantor::interactive_runtime {

// The saved text a manuscript save result carries: the first non-blank text among the
// content, body and markdown fields of its "data" (or of the result itself), also
// inside "result" and "result"."script"; trimmed.
std::optional<std::string> manuscript_save_result_content(const Json& result);

// Whether a manuscript save result reports saved content: a positive "savedBytes"
// (else "saved_bytes"), or saved text.
bool manuscript_save_result_has_content(const Json& result);

// The execution contract of the session, read from its metadata's task hints; the empty
// contract when the session or its metadata is missing or the store cannot be read.
chat_turn::InteractiveExecutionContract read_interactive_execution_contract(
    AppState& state, std::string_view session_id);

// Holds one OpenAI-compatible turn of an executing creative task to its contract: the
// notice at the start, the progress of its tool calls, the notes after a round, and at
// the final answer the automatic save, the missing-step corrections (two at most) and
// the contract's removal once nothing is missing. A turn without a session or without
// an active contract passes through unchanged.
class AuthoringContractTurn {
 public:
  AuthoringContractTurn(const state::AppHandle& app, AppState& state,
                        std::optional<std::string> session_id, std::string runtime_mode);

  // The start steps: an earlier successful save ends the contract; then the contract
  // is read. Gives the notice the model gets when the contract is active.
  std::optional<std::string> start();

  bool active() const;

  // Progress and notes after a call, with the executed name and arguments.
  void observe_success(const InteractiveToolCall& call, const Json& result);
  void observe_failure(const InteractiveToolCall& call, const std::string& error);

  // The round's pending notes in order (project created, save retry), then none.
  std::vector<std::string> take_round_notes();

  // The final-answer steps before the saved manuscript link: automatic save, missing
  // steps (a correction message appended through `append_user`, or the failure after
  // two), and the saved summary.
  template <class AppendUser>
  Result<FinalAnswerStep> finish_answer(std::string& text, const std::string& model_content,
                                        AppendUser&& append_user) {
    std::optional<std::string> correction;
    auto step = finish_answer_steps(text, model_content, correction);
    if (correction) append_user(std::move(*correction));
    return step;
  }

  // Removes a fully met contract from the session's metadata.
  void complete();

 private:
  Result<FinalAnswerStep> finish_answer_steps(std::string& text, const std::string& model_content,
                                              std::optional<std::string>& correction);
  std::optional<std::string> manuscript_binding() const;
  void record_save(const Json& result);
  void clear_contract_metadata();

  const state::AppHandle& app_;
  AppState& state_;
  std::optional<std::string> session_id_;
  std::string runtime_mode_;
  chat_turn::InteractiveExecutionContract contract_;
  chat_turn::InteractiveExecutionProgress progress_;
  std::optional<std::string> project_created_note_;
  std::optional<std::string> save_retry_note_;
  int corrections_ = 0;
};

}  // namespace vantor::interactive_runtime
