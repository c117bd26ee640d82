#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::helpers {

// Resources that ship with the application: prompt templates in a prompt library and
// built-in skill folders. They are looked for beside the running executable (and, in a
// macOS bundle, in its Resources folder), then in the project folder of a development
// build. What an earlier look found (the program's path, a template's text) is used
// again only once checked to be as it was; nothing here fails.

// Candidate resource folders of the running executable, in search order, without
// duplicates; empty when the executable's path cannot be found.
std::vector<std::filesystem::path> vantor_bundled_resource_roots();

// The candidates for an install folder D: D, D/resources, D/_up_, D/_up_/resources,
// when D is <prefix>/lib/vantor also <prefix>/share/vantor, and when D is a bundle's
// "MacOS" folder also Contents/Resources and the same three below it.
std::vector<std::filesystem::path> bundled_resource_roots_for_install_root(
    const std::filesystem::path& install_root);

// The source tree this program was built from (a fallback for development builds).
std::filesystem::path vantor_project_root();

// Existing "library" and "prompts/library" folders of the resource roots, then the
// project's "prompts/library"; the project's alone when none exists.
std::vector<std::filesystem::path> vantor_prompt_library_roots();

// Puts one folder in place of the prompt library roots; nothing restores the usual
// roots. Tests keep their templates in a temporary folder this way.
void set_prompt_library_root_override(std::optional<std::filesystem::path> root);

// The first non-blank template of that relative name in the library roots, trimmed.
std::optional<std::string> load_vantor_prompt(std::string_view relative_name);

// The library template, else the built-in text trimmed.
std::string load_vantor_prompt_or_embedded(std::string_view relative_name,
                                           std::string_view embedded);

// Replaces, pair by pair, "{{key}}" and then "{key}" by the value.
std::string render_vantor_prompt(std::string_view tmpl,
                                 const std::vector<std::pair<std::string, std::string>>& pairs);

// Existing "builtin-skills" folders of the resource roots, then the project's; never
// empty (the project's alone when none exists).
std::vector<std::filesystem::path> vantor_builtin_skill_roots();
std::filesystem::path vantor_builtin_skills_root();

// What the chat runtime tells the model about the host it runs on.
struct HostRuntimeDescription {
  std::string host_os;
  std::string path_style;
  std::string path_separator;
  std::string shell_hint;
  std::optional<std::string> executable_suffix;
  std::string line_ending;
};

// Seven "- …" lines joined with LF, no final line break.
std::string render_host_runtime_context_section(const HostRuntimeDescription& host);

}  // namespace vantor::helpers
