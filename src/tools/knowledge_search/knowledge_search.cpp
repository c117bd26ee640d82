#include "tools/knowledge_search/knowledge_search.h"

namespace vantor::tools::knowledge_search {

Result<Json> execute_read(AppState&, std::optional<std::string_view>, const Json&) {
  return fail(std::string(kKnowledgeSearchNotAvailable));
}

Result<Json> execute_glob(AppState&, std::optional<std::string_view>, const Json&) {
  return fail(std::string(kKnowledgeSearchNotAvailable));
}

Result<Json> execute_grep(AppState&, std::optional<std::string_view>, const Json&) {
  return fail(std::string(kKnowledgeSearchNotAvailable));
}

Result<Json> execute_attach(AppState&, std::optional<std::string_view>, const Json&) {
  return fail(std::string(kKnowledgeSearchNotAvailable));
}

}  // namespace vantor::tools::knowledge_search
