#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

namespace {

Words words_after(const Words& words, std::size_t count) {
  return count >= words.size() ? Words() : Words(words.begin() + static_cast<std::ptrdiff_t>(count), words.end());
}

// Namespaces the command line answers itself. Their commands are not part of the
// program yet: each answers its help, and a sub-command fails as unsupported.
Result<Json> answer_local_namespace(const std::string& space, const Words& rest) {
  if (rest.empty()) return help_response(space);
  auto parsed = parse_cli_args(words_after(rest, space == "chat" ? 2 : 1));
  if (space == "chat" && rest.front() != "sessions") return fail("unsupported chat action: " + rest.front());
  if (space == "chat" && rest.size() < 2) return help_response(space);
  if (!parsed) return fail(std::move(parsed.error()));
  if (space == "chat") return fail("unsupported chat sessions action: " + rest[1]);
  return fail("unsupported " + space + " action: " + rest.front());
}

}  // namespace

Result<Json> AppCliExecutor::execute_legacy_command(std::string_view command, const Json& payload) const {
  const Words words = split_command_words(command);
  if (words.empty()) return help_response(std::nullopt);
  const std::string& space = words.front();
  const Words rest = words_after(words, 1);
  if (space == "help") return rest.empty() ? help_response(std::nullopt) : help_response(rest.front());
  if (space == "ai" || space == "advisors" || space == "chat" || space == "spaces" || space == "knowledge") {
    return answer_local_namespace(space, rest);
  }
  if (space == "work") return handle_work(rest, payload);
  if (space == "subjects" || space == "assets") return handle_subjects(rest, payload);
  if (space == "cli-runtime" || space == "cli_runtime") return handle_cli_runtime(rest, payload);
  if (space == "settings") return handle_settings(rest, payload);
  if (space == "memory") return handle_memory(rest, payload);
  if (space == "mcp") return handle_mcp(state, rest, payload);
  if (space == "runtime") return handle_runtime(rest, payload);
  if (space == "kestrix") return handle_kestrix(rest, payload);
  if (space == "skills") return handle_skills(rest, payload);
  if (space == "image") return handle_image(rest, payload);
  if (space == "video") return handle_video(rest, payload);
  if (space == "media") return handle_media(rest, payload);
  if (space == "voice") return handle_voice(rest, payload);
  if (space == "manuscripts") return handle_manuscripts(rest, payload);
  if (space == "web") return handle_web(rest, payload);
  if (space == "approval") {
    const std::string sub = rest.empty() ? "request" : rest.front();
    if (sub != "request") return fail("unsupported approval action: " + sub);
    return handle_approval_request(payload);
  }
  if (space == "session-resources" || space == "session_resources") {
    const std::string sub = rest.empty() ? "list" : rest.front();
    if (sub == "list" || sub == "search") return handle_session_resources_list(payload);
    if (sub == "get") return handle_session_resources_get(payload);
    return fail("unsupported session-resources action: " + sub);
  }
  return fail("unsupported app_cli command namespace: " + space);
}

}  // namespace vantor::tools::app_cli
