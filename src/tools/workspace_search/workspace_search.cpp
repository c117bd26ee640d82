#include "tools/workspace_search/workspace_search.h"

namespace vantor::tools::workspace_search {

Result<Json> execute_search(AppState&, std::optional<std::string_view>, const Json&) {
  return fail(std::string(kWorkspaceSearchNotAvailable));
}

}  // namespace vantor::tools::workspace_search
