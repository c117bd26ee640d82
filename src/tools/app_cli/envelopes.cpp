/*
 * Builds the JSON answers that report success or failure, and reads two things back: the
 * "__compat" member of a call and whether a text is already a failure answer. The success builder
 * returns a JSON value and the failure builder finished text, so only the latter has to deal with
 * serialization going wrong.
 */
#include "tools/app_cli/envelopes.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::tools::app_cli {

Json action_success_envelope(std::string_view action, Json data, std::optional<Json> compat) {
  Json envelope = {{"action", std::string(action)}, {"data", std::move(data)}, {"ok", true}, {"tool", "workflow"}};
  // A compat value that holds JSON null is still written; only an empty optional leaves the key
  // out.
  if (compat) envelope["compat"] = std::move(*compat);
  return envelope;
}

std::string app_cli_error_json(std::optional<std::string_view> action, std::string_view code,
                               std::string_view message, bool retryable, std::optional<Json> details) {
  try {
    Json error = {{"code", std::string(code)}, {"message", std::string(message)}, {"retryable", retryable}};
    // Unlike compat above, a null here counts as not given, so "details": null is never written.
    if (details && !details->is_null()) error["details"] = std::move(*details);
    Json envelope = {{"error", std::move(error)}, {"ok", false}, {"tool", "workflow"}};
    if (action && !is_blank(*action)) envelope["action"] = std::string(*action);
    return dump_pretty(envelope);
  } catch (...) {
    return fmt::format(R"({{"ok":false,"error":{{"code":"{}","message":"{}","retryable":{}}}}})", code, message,
                       retryable ? "true" : "false");
  }
}

std::optional<Json> compat_metadata(const Json& call) {
  if (!call.is_object()) return std::nullopt;
  const auto found = call.find("__compat");
  if (found == call.end() || !found->is_object()) return std::nullopt;
  return *found;
}

bool is_error_envelope(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return false;
  const auto ok = parsed->find("ok");
  const auto error = parsed->find("error");
  // The type test must come before get<bool>(), which throws on a non-boolean; {"ok": 0, "error":
  // {}} therefore gives false.
  return ok != parsed->end() && ok->is_boolean() && !ok->get<bool>() && error != parsed->end() && error->is_object();
}

}  // namespace vantor::tools::app_cli
