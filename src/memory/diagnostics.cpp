#include <system_error>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "memory/index.h"
#include "memory/records.h"
#include "memory/store_files.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::memory::index {

Result<Json> memory_index_diagnostics(const AppState& state) {
  auto memories = persistence::with_store(state, [](const vantor::store::AppStore& store) { return store.memories; });
  if (!memories) return fail(memories.error());
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  const std::filesystem::path path = *root / kMemoryIndexFileName;
  // Looked at before opening, which creates the file.
  std::error_code error;
  const auto found = std::filesystem::status(path, error);
  const bool existed = !error && std::filesystem::exists(found);

  // The fingerprint an add left unhashed is written first, so the report tells whether
  // the rows mirror the memories, not whether the hashing has happened yet.
  (void)settle_memory_index_fingerprint(state);
  auto db = open_memory_index(state);
  if (!db) return fail(db.error());
  auto indexed = memory_index_row_count(**db);
  if (!indexed) return fail(indexed.error());
  const std::string schema_version = memory_index_meta_text(**db, "schemaVersion");
  const std::string stored_fingerprint = memory_index_meta_text(**db, "snapshotFingerprint");

  std::int64_t active = 0;
  for (const auto& memory : *memories) {
    if (store::is_active_memory(memory)) ++active;
  }
  return Json{{"path", path.string()},
              {"exists", existed},
              {"schemaVersion", schema_version},
              {"expectedSchemaVersion", kMemoryIndexSchemaVersion},
              {"indexedCount", *indexed},
              {"memoryCount", static_cast<std::int64_t>(memories->size())},
              {"activeCount", active},
              {"fingerprintMatches", stored_fingerprint == memory_snapshot_fingerprint(*memories)},
              {"retrievalEngine", kMemoryRetrievalEngine}};
}

}  // namespace vantor::memory::index
