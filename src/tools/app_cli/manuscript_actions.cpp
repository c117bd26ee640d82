#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/authoring_target.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/payload_helpers.h"

// The "manuscripts" namespace: each verb is one "manuscripts:" channel call, except that a
// save is placed by the session's authoring context, checked by the skills' save rules and
// turned into a write proposal when it aims at the editor's bound longform package.
namespace vantor::tools::app_cli {

namespace {

// --path, else the first positional word.
std::optional<std::string> manuscript_path_argument(const CliArgs& args) {
  if (auto path = args.string({"path"})) return path;
  if (args.positionals.empty()) return std::nullopt;
  return args.positionals.front();
}

// The merged payload of a write: options under the call payload, and a "content" key in
// any case (the --content text, else the empty text).
Json manuscript_write_payload(const CliArgs& args, const Json& payload) {
  Json merged = merge_payload(args.options, payload);
  if (!merged.contains("content")) merged["content"] = args.string({"content"}).value_or("");
  return merged;
}

// "manuscripts create": the new file's title and the text it starts with.
struct ManuscriptCreateInput {
  std::optional<std::string> title;
  std::optional<std::string> content;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::ManuscriptCreateInput, "ManuscriptCreateInput",
    optional("title", &R::title), optional("content", &R::content));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

bool manuscript_path_exists(const AppState& state, std::string_view path) {
  auto resolved = helpers::resolve_manuscript_path(state, path);
  if (!resolved) return false;
  std::error_code error;
  return std::filesystem::exists(*resolved, error);
}

}  // namespace

std::string AppCliExecutor::normalize_manuscript_target_path(std::string_view path) const {
  std::string target = helpers::normalize_relative_path(path);
  if (is_blank(target)) return target;
  const std::optional<AuthoringTargetPreference> preference = current_authoring_target_preference();
  if (!preference) return target.ends_with(".md") ? target : target + ".md";

  const std::string folder = preference->folder ? helpers::normalize_relative_path(*preference->folder) : std::string();
  if (!is_blank(folder) && target != folder && !target.starts_with(folder + "/")) target = folder + "/" + target;
  if (!target.ends_with(".md") || manuscript_path_exists(state, target)) return target;
  // Inside an authoring context a new target names a package folder.
  while (target.ends_with(".md")) target.resize(target.size() - 3);
  return target;
}

Result<Json> AppCliExecutor::handle_manuscripts(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("manuscripts");
  const std::string& verb = words.front();
  if (verb == "layout") {
    if (words.size() == 1) return help_response("manuscripts");
    if (words[1] == "save") return call_channel("manuscripts:save-layout", payload);
    if (words[1] == "get") return call_channel("manuscripts:get-layout", Json::object());
    return fail("unsupported manuscripts layout action: " + words[1]);
  }
  auto args = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!args) return fail(std::move(args.error()));

  if (verb == "list") return call_channel("manuscripts:list", Json::object());
  if (verb == "read" || verb == "delete") {
    auto path = manuscript_path_argument(*args);
    if (!path) return fail("manuscripts " + verb + " requires --path");
    return call_channel("manuscripts:" + verb, Json(*path));
  }
  if (verb == "save" || verb == "write") {
    auto path = manuscript_path_argument(*args);
    if (!path) return fail(std::string("manuscripts write requires --path"));
    const std::string target = normalize_manuscript_target_path(*path);
    Json merged = manuscript_write_payload(*args, payload);
    merged["path"] = target;
    const std::string content = payload_string(merged, "content").value_or("");
    if (auto refusal = validate_authoring_save_content(authoring_project_kind_from_target_path(target), content)) {
      return fail(std::move(*refusal));
    }
    auto proposal = maybe_queue_writing_manuscript_proposal(target, content, payload_field(merged, "metadata"));
    if (!proposal) return fail(std::move(proposal.error()));
    if (*proposal) return std::move(**proposal);
    return call_channel("manuscripts:save", std::move(merged));
  }
  if (verb == "create") {
    auto path = manuscript_path_argument(*args);
    if (!path) return fail(std::string("manuscripts create requires --path"));
    auto [parent, name] = split_parent_and_name(normalize_manuscript_target_path(*path));
    auto input = record_io::read_request<ManuscriptCreateInput>(payload);
    if (!input) return fail(std::move(input.error()));
    auto title = args->string({"title"});
    if (!title) title = normalize_optional_string(input->title);
    std::string content =
        normalize_optional_string(input->content).value_or(args->string({"content"}).value_or(""));
    return call_channel("manuscripts:create-file", Json{{"parentPath", std::move(parent)},
                                                        {"name", std::move(name)},
                                                        {"title", title ? Json(*title) : Json(nullptr)},
                                                        {"content", std::move(content)}});
  }
  if (verb == "write-current") return handle_manuscript_write_current(manuscript_write_payload(*args, payload));
  if (verb == "create-project") return handle_manuscript_create_project(*args, payload);
  return fail("unsupported manuscripts action: " + verb);
}

}  // namespace vantor::tools::app_cli
