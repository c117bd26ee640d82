#include "skills/bundle_sections.h"

#include <fstream>
#include <iterator>

#include "base/text_helpers.h"
#include "helpers/prompt_library.h"
#include "helpers/skill_loader.h"

namespace vantor::skills::loader {

namespace fs = std::filesystem;

namespace {

// The whole file as UTF-8 text with normalised line endings; nothing when it cannot be
// read or is not UTF-8.
std::optional<std::string> read_bundle_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return helpers::skill_loader::normalize_line_endings(text);
}

bool is_listable_folder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error);
}

}  // namespace

std::string load_section_folder(const fs::path& folder) {
  std::string out;
  if (!is_listable_folder(folder)) return out;
  std::error_code error;
  std::size_t taken = 0;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end && taken < 8;
       entries.increment(error)) {
    ++taken;
    std::error_code kind_error;
    if (!fs::is_regular_file(entries->path(), kind_error)) continue;
    const std::string raw_name = entries->path().filename().string();
    const std::string name = is_valid_utf8(raw_name) ? raw_name : std::string("file");
    if (!out.empty()) out.append("\n\n");
    out.append("## ").append(name).append("\n");
    out.append(read_bundle_text(entries->path()).value_or(""));
  }
  return out;
}

SkillBundleSections load_skill_bundle_sections_from_root(std::string_view skill_name, const fs::path& skill_folder) {
  SkillBundleSections sections;
  sections.skill_name = std::string(skill_name);
  std::error_code error;
  if (!fs::is_regular_file(skill_folder / "SKILL.md", error)) return sections;
  sections.skill_markdown = read_bundle_text(skill_folder / "SKILL.md").value_or("");
  sections.references = load_section_folder(skill_folder / "references");
  sections.scripts = load_section_folder(skill_folder / "scripts");
  const fs::path rules = skill_folder / "rules";
  if (!is_listable_folder(rules)) return sections;
  for (fs::directory_iterator entries(rules, error), end; !error && entries != end; entries.increment(error)) {
    std::error_code kind_error;
    if (!fs::is_regular_file(entries->path(), kind_error)) continue;
    const std::string name = entries->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    auto text = read_bundle_text(entries->path());
    if (!text || is_blank(*text)) continue;
    sections.rules.emplace(name, std::move(*text));
  }
  return sections;
}

SkillBundleSections load_skill_bundle_sections_from_sources(std::string_view skill_name,
                                                            const std::optional<fs::path>& workspace) {
  SkillBundleSections empty;
  empty.skill_name = std::string(skill_name);
  if (helpers::skill_loader::is_deprecated_builtin_skill_name(skill_name)) return empty;
  if (skill_name.empty() || skill_name == "." || skill_name == ".." ||
      skill_name.find_first_of("/\\") != std::string_view::npos) {
    return empty;
  }
  std::vector<fs::path> roots = helpers::vantor_builtin_skill_roots();
  for (auto& root : helpers::skill_loader::skill_source_roots(workspace)) roots.push_back(std::move(root));
  for (const auto& root : roots) {
    SkillBundleSections sections = load_skill_bundle_sections_from_root(skill_name, root / fs::path(std::string(skill_name)));
    if (!is_blank(sections.skill_markdown)) return sections;
  }
  return empty;
}

}  // namespace vantor::skills::loader
