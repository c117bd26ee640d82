#include "knowledge_index/build_problems.h"

#include <optional>
#include <string>
#include <utility>

#include "knowledge_index/migration.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/schema.h"

namespace vantor::knowledge_index {

namespace {

// The catalog's meta key the two lists are kept under, as one JSON object.
constexpr const char* kBuildProblemsKey = "lastBuildProblems";

std::vector<IndexedFileProblem> problems_from(const Json& list) {
  std::vector<IndexedFileProblem> problems;
  if (!list.is_array()) return problems;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    const auto text = [&](const char* key) {
      auto found = entry.find(key);
      return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    IndexedFileProblem problem{text("sourceId"), text("path"), text("reason")};
    if (problem.path.empty()) continue;
    problems.push_back(std::move(problem));
  }
  return problems;
}

}  // namespace

Json problems_json(const std::vector<IndexedFileProblem>& problems) {
  Json list = Json::array();
  for (const auto& problem : problems) {
    list.push_back(Json{{"sourceId", problem.source_id}, {"path", problem.path}, {"reason", problem.reason}});
  }
  return list;
}

Result<void> write_build_problems(SQLite::Database& db, const std::vector<IndexedFileProblem>& failed,
                                  const std::vector<IndexedFileProblem>& truncated) {
  // A catalog whose files were all read keeps no entry, as before there was one.
  if (failed.empty() && truncated.empty()) return migration::delete_meta_value(db, kBuildProblemsKey);
  const Json lists{{"failedFiles", problems_json(failed)}, {"truncatedFiles", problems_json(truncated)}};
  return migration::set_meta_value(db, kBuildProblemsKey, dump_compact(lists));
}

Result<void> restore_build_problems(AppState& state, SQLite::Database* db) {
  auto known = runtime_slot(state).with(
      [](const KnowledgeIndexRuntimeState& runtime) { return runtime.build_problems_known; },
      kKnowledgeIndexStatePoisoned);
  if (!known) return fail(known.error());
  if (*known) return {};
  std::optional<CatalogConnection> own;
  if (!db) {
    auto opened = reused_catalog_connection(state);
    if (!opened) return fail(opened.error());
    own.emplace(std::move(*opened));
    db = own->get();
  }
  auto stored = migration::meta_value(*db, kBuildProblemsKey);
  if (!stored) return fail(stored.error());
  std::vector<IndexedFileProblem> failed, truncated;
  // A value that does not read is taken as no list: the next build writes it anew.
  if (auto lists = *stored ? parse_json(**stored) : Result<Json>(Json());
      lists && lists->is_object()) {
    failed = problems_from(lists->value("failedFiles", Json::array()));
    truncated = problems_from(lists->value("truncatedFiles", Json::array()));
  }
  return runtime_slot(state).with(
      [&](KnowledgeIndexRuntimeState& runtime) {
        // A build of this run that ended meanwhile knows better.
        if (runtime.build_problems_known) return;
        runtime.failed_files = std::move(failed);
        runtime.truncated_files = std::move(truncated);
        runtime.build_problems_known = true;
      },
      kKnowledgeIndexStatePoisoned);
}

}  // namespace vantor::knowledge_index
