#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "helpers/relative_paths.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/authoring_target.h"
#include "tools/app_cli/free_package_path.h"
#include "tools/app_cli/payload_helpers.h"

// The session's authoring target preference and the creation of a post or article project
// that becomes the session's current authoring target.
namespace vantor::tools::app_cli {

namespace {

// "manuscripts.createProject" as the model may give it: the title, the kind (post or
// article) and the folder it goes into (parent, else parentPath).
struct CreateProjectInput {
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> parent;
  std::optional<std::string> parent_path;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::CreateProjectInput, "ManuscriptCreateProjectInput",
    optional("title", &R::title), optional("kind", &R::kind), optional("parent", &R::parent),
    optional("parentPath", &R::parent_path));

}  // namespace vantor

namespace vantor::tools::app_cli {

std::optional<AuthoringTargetPreference> AppCliExecutor::current_authoring_target_preference() const {
  if (!session_id) return std::nullopt;
  // A store failure in a step only skips that step.
  if (auto target = current_authoring_target(state, *session_id); target && *target) {
    const std::string& project = (*target)->project_path;
    const auto slash = project.rfind('/');
    return AuthoringTargetPreference{slash == std::string::npos ? std::string() : project.substr(0, slash),
                                     (*target)->kind};
  }
  if (auto package = associated_longform_package(state, *session_id); package && *package) {
    return AuthoringTargetPreference{std::nullopt, AuthoringProjectKind::article};
  }
  if (auto hints = manuscript_creation_hint_preference(state, *session_id); hints && *hints) return std::move(**hints);
  return std::nullopt;
}

Result<Json> AppCliExecutor::handle_manuscript_create_project(const CliArgs& args, const Json& payload) const {
  auto input = record_io::read_request<CreateProjectInput>(payload);
  if (!input) return fail(std::move(input.error()));
  std::optional<std::string> title = normalize_optional_string(input->title);
  if (!title) title = args.string({"title"});
  if (!title && !args.positionals.empty()) title = args.positionals.front();
  if (!title || is_blank(*title)) return fail(std::string("manuscripts create-project requires --title"));
  const std::string trimmed_title(trim_text(*title));

  std::optional<std::string> parent = normalize_optional_string(input->parent);
  if (!parent) parent = normalize_optional_string(input->parent_path);
  if (!parent) parent = args.string({"parent", "parent-path", "parentPath"});
  std::optional<std::string> kind_text = normalize_optional_string(input->kind);
  if (!kind_text) kind_text = args.string({"kind"});

  const std::optional<AuthoringTargetPreference> preference = current_authoring_target_preference();
  AuthoringProjectKind kind = authoring_project_kind_from_value(kind_text);
  if (kind == AuthoringProjectKind::none) kind = preference ? preference->kind : AuthoringProjectKind::post;

  // An explicit parent that names no folder (such as "./") falls back to the preference.
  std::string folder = parent ? helpers::normalize_relative_path(trim_text(*parent)) : std::string();
  if (is_blank(folder) && preference && preference->folder) {
    folder = helpers::normalize_relative_path(*preference->folder);
  }
  if (is_blank(folder)) folder.clear();

  // Never an existing package: a taken path gets the next numbered suffix, which the id keeps.
  auto free_path = next_free_package_path(
      state, helpers::join_relative(folder, helpers::storage_safe_file_stem(trimmed_title) + "-" +
                                                std::to_string(unique_ms())));
  if (!free_path) return fail(std::move(free_path.error()));
  const std::string project_path = std::move(*free_path);
  const std::string project_id = split_parent_and_name(project_path).second;
  const std::string_view kind_name = authoring_project_kind_name(kind);

  auto [parent_path, name] = split_parent_and_name(project_path);
  auto created = call_channel("manuscripts:create-file", Json{{"parentPath", std::move(parent_path)},
                                                              {"name", std::move(name)},
                                                              {"kind", kind_name},
                                                              {"title", trimmed_title},
                                                              {"content", ""}});
  if (!created) return fail(std::move(created.error()));

  const std::string content_path = helpers::join_relative(project_path, "content.md");
  if (session_id) {
    auto bound = write_current_authoring_target(state, *session_id, project_path, content_path, content_path, kind,
                                                trimmed_title);
    if (!bound) return fail(std::move(bound.error()));
    events::emit_runtime_task_checkpoint_saved(app, std::nullopt, *session_id, "chat.authoring_target_bound",
                                               "authoring target bound",
                                               Json{{"projectPath", project_path},
                                                    {"contentPath", content_path},
                                                    {"entryPath", content_path},
                                                    {"kind", kind_name},
                                                    {"title", trimmed_title}});
  }

  const auto success = payload_field(*created, "success");
  const auto path = payload_field(*created, "path");
  const Json answered_path = path ? *path : Json(project_path);
  return Json{{"success", success && success->is_boolean() ? *success : Json(true)},
              {"path", answered_path},
              {"projectPath", answered_path},
              {"contentPath", content_path},
              {"entryPath", content_path},
              {"projectId", project_id},
              {"title", trimmed_title},
              {"kind", kind_name}};
}

}  // namespace vantor::tools::app_cli
