#include "tools/compat/vantor_fs.h"

#include <string>

#include "base/text_helpers.h"
#include "tools/compat/payload.h"

namespace vantor::tools::compat {
namespace {

std::string fs_trimmed_text(const Json& arguments, const char* key) {
  auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return {};
  return std::string(trim_text(found->get_ref<const std::string&>()));
}

std::string translate_fs_verb(const std::string& verb, const std::string& scope) {
  std::string folded = verb;
  std::ranges::replace(folded, '_', '.');
  std::ranges::replace(folded, '-', '.');
  if (folded == "list" || folded == "read" || folded == "search") {
    return (equals_ignore_ascii_case(scope, "knowledge") ? "knowledge." : "workspace.") + folded;
  }
  if (folded == "write") return "workspace.write";
  if (folded == "mkdir" || folded == "createdirectory" || folded == "create.directory" ||
      folded == "workspace.mkdir" || folded == "workspace.createdirectory" ||
      folded == "workspace.create.directory") {
    return "workspace.createDirectory";
  }
  return folded;
}

}  // namespace

NormalizedToolCall normalize_vantor_fs_call(const Json& arguments) {
  if (!arguments.is_object()) return {"resource", Json::object()};
  Json call = flatten_payload_fields(arguments);
  const std::string verb = fs_trimmed_text(call, "action");
  const std::string scope = fs_trimmed_text(call, "scope");
  const std::string action = translate_fs_verb(verb, scope);

  if (!action.empty()) call["action"] = action;

  if (!scope.empty()) {
    const bool knowledge_scope = ascii_lower(scope) == "knowledge";
    if (knowledge_scope && action.starts_with("knowledge.")) {
      // the model's own scope text stays
    } else if (action.starts_with("workspace.")) {
      call.erase("scope");
    } else if (action.starts_with("knowledge.")) {
      call["scope"] = "knowledge";
    }
  }

  if (!verb.empty() && verb != action) {
    if (auto compat = compat_metadata_value("resource", verb, action)) call["__compat"] = *compat;
  }
  return {"resource", std::move(call)};
}

}  // namespace vantor::tools::compat
