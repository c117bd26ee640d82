#include "memory/store_files.h"

#include <system_error>

#include "base/io_error.h"
#include "workspace/workspace.h"

namespace vantor::memory::store {

Result<std::filesystem::path> memory_root(const AppState& state) {
  auto workspace = vantor::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  std::filesystem::path root = *workspace / "memory";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(io_error_text(error));
  return root;
}

}  // namespace vantor::memory::store
