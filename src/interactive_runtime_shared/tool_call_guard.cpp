#include "interactive_runtime_shared/tool_call_guard.h"

#include <algorithm>

#include "chat_turn/tool_call_records.h"
#include "events/runtime_events.h"
#include "record_io/codec.h"
#include "event_contracts/runtime_events.h"

namespace vantor::interactive_runtime_shared {
namespace {

// "runtime:tool-end" with a failed output, for a turn with or without a session.
void emit_aborted_tool_result(const state::AppHandle& app, std::optional<std::string_view> session_id,
                              const PendingInteractiveToolCall& call) {
  auto payload = event_contracts::RuntimeToolResultPayload::create(
      call.call_id, call.tool_name,
      event_contracts::RuntimeToolOutputPayload{false, std::string(chat_turn::kToolCallAbortedMessage),
                                                   std::nullopt});
  events::emit_runtime_event_with_lineage(app, "runtime:tool-end", session_id, std::nullopt,
                                          std::nullopt, std::nullopt,
                                          record_io::to_value(payload));
}

}  // namespace

InteractiveToolCallGuard::InteractiveToolCallGuard(const state::AppHandle& app, AppState& state,
                                                   std::optional<std::string> session_id)
    : app_(app), state_(state), session_id_(std::move(session_id)) {}

InteractiveToolCallGuard::~InteractiveToolCallGuard() {
  try {
    release();
  } catch (...) {
    // A destructor runs while the turn unwinds; nothing may escape it.
  }
}

void InteractiveToolCallGuard::start(std::string call_id, std::string tool_name) {
  const bool open = std::ranges::any_of(
      pending_, [&](const PendingInteractiveToolCall& call) { return call.call_id == call_id; });
  if (!open) pending_.push_back({std::move(call_id), std::move(tool_name)});
}

void InteractiveToolCallGuard::finish(std::string_view call_id) {
  std::erase_if(pending_,
                [&](const PendingInteractiveToolCall& call) { return call.call_id == call_id; });
}

void InteractiveToolCallGuard::release() {
  std::vector<PendingInteractiveToolCall> open;
  open.swap(pending_);
  for (const auto& call : open) {
    emit_aborted_tool_result(app_, session_id_, call);
    if (session_id_) (void)chat_turn::record_tool_call_abort(state_, *session_id_, call.call_id, call.tool_name);
  }
}

}  // namespace vantor::interactive_runtime_shared
