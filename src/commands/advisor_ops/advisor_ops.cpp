#include "commands/advisor_ops/advisor_ops.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/prompt_library.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor {

VANTOR_RECORD(commands::advisor_ops::AdvisorTemplateRecord, "AdvisorTemplateRecord",
    defaulted("id", &R::id), required("name", &R::name), defaulted("avatar", &R::avatar),
    defaulted("description", &R::description), defaulted("category", &R::category),
    defaulted("tags", &R::tags), defaulted("personality", &R::personality),
    defaulted("systemPrompt", &R::system_prompt), optional("knowledgeLanguage", &R::knowledge_language));

namespace commands::advisor_ops {

VANTOR_DEFINE_RECORD_IO(AdvisorTemplateRecord)

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_text(text)); }

void normalise(AdvisorTemplateRecord& t, const std::filesystem::path& file) {
  t.id = trimmed(t.id);
  if (t.id.empty()) {
    std::string stem = file.stem().string();
    t.id = !stem.empty() && is_valid_utf8(stem) ? stem : "advisor-template";
  }
  t.name = trimmed(t.name);
  if (t.name.empty()) t.name = t.id;
  t.avatar = trimmed(t.avatar);
  if (t.avatar.empty()) t.avatar = "🧠";
  t.description = trimmed(t.description);
  t.category = trimmed(t.category);
  std::vector<std::string> tags;
  for (const auto& tag : t.tags) {
    if (!is_blank(tag)) tags.push_back(trimmed(tag));
  }
  t.tags = std::move(tags);
  t.personality = trimmed(t.personality);
  t.system_prompt = trimmed(t.system_prompt);
  if (t.knowledge_language) t.knowledge_language = normalize_optional_string(*t.knowledge_language);
}

}  // namespace

Result<Json> list_advisors(AppState& state) {
  (void)workspace::loaders::ensure_store_hydrated_for_advisors(state);
  auto advisors = persistence::with_store(state, [](const store::AppStore& store) { return store.advisors; });
  if (!advisors) return fail(advisors.error());
  // Byte order, so of two texts where one is a prefix of the other the longer is newer.
  std::stable_sort(advisors->begin(), advisors->end(),
                   [](const store::AdvisorRecord& a, const store::AdvisorRecord& b) {
                     return a.updated_at > b.updated_at;
                   });
  Json list = Json::array();
  for (const store::AdvisorRecord& advisor : *advisors) list.push_back(record_io::to_value(advisor));
  return list;
}

Result<Json> list_templates_in_roots(const std::vector<std::filesystem::path>& library_roots) {
  std::map<std::string, AdvisorTemplateRecord> by_id;
  for (const auto& root : library_roots) {
    const auto folder = root / "runtime" / "advisors" / "templates";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return fail(error.message());
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) return fail(error.message());
      const auto& path = it->path();
      if (path.extension() != ".json") continue;
      const bool regular = it->is_regular_file(error);
      if (error) return fail(error.message());
      if (!regular) continue;
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (!in) {
        return fail("读取模板失败 " + path.string() + ": " +
                    std::error_code(errno, std::generic_category()).message());
      }
      if (!is_valid_utf8(text.str())) {
        return fail("读取模板失败 " + path.string() + ": stream did not contain valid UTF-8");
      }
      auto record = record_io::from_text<AdvisorTemplateRecord>(text.str());
      if (!record) return fail("模板格式无效 " + path.string() + ": " + record.error().message());
      normalise(*record, path);
      by_id.insert_or_assign(record->id, std::move(*record));
    }
    if (error) return fail(error.message());
  }
  std::vector<AdvisorTemplateRecord> templates;
  for (auto& [id, record] : by_id) templates.push_back(std::move(record));
  std::stable_sort(templates.begin(), templates.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  Json list = Json::array();
  for (const auto& record : templates) list.push_back(record_io::to_value(record));
  return list;
}

Result<Json> advisors_list_templates_value() {
  return list_templates_in_roots(helpers::vantor_prompt_library_roots());
}

}  // namespace commands::advisor_ops
}  // namespace vantor
