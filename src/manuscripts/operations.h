#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The operations behind the "manuscripts:" channels, by channel name: the channel
// handler serves them to the front end and the command line, and the editor tool and
// the media workers run them in-process.
namespace vantor::manuscripts {

// One channel operation: the payload is only read; the answer is a JSON value or an
// error text.
using ManuscriptsOperation = Result<Json> (*)(const state::AppHandle& app, AppState& state, const Json& payload);
// The same operation answering with parts held as written text, for the handler to pass
// on as they are.
using ManuscriptsAnswerOperation = Result<JsonAnswer> (*)(const state::AppHandle& app, AppState& state,
                                                          const Json& payload);

struct ManuscriptsChannelEntry {
  std::string_view channel;
  ManuscriptsOperation operation;
  // When set, the handler serves the channel with this form of `operation`.
  ManuscriptsAnswerOperation answer_operation = nullptr;
};

// Every operation of this area, in the order the front end lists their channels (the
// package attachments, which reach into the media library's catalog, are the channel
// handler's own).
std::span<const ManuscriptsChannelEntry> manuscripts_operation_table();

// The operation of `channel`, or nothing. `workspace_only` is for callers held to the
// workspace (the agent and programs on this machine): what they read stays inside it.
const ManuscriptsChannelEntry* find_manuscripts_operation(std::string_view channel, bool workspace_only);

}  // namespace vantor::manuscripts
