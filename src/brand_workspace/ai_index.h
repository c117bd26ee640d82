#pragma once

#include <string>

#include "base/result.h"
#include "brand_workspace/records.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::brand_workspace {

// The folder of the generated Markdown files inside the brand workspace folder, and its
// index file.
inline constexpr const char* kAiIndexFolder = "ai-index";
inline constexpr const char* kIndexFileName = "brands.index.md";

// Renders the database as read-only Markdown for the agent: "brands.index.md" and one
// "brand_<id>.md" per brand, every file replaced whole (temporary file and rename), the
// index last. Removes the obsolete "brands.index.json" and "brand_*.context.json" files.
// A brand whose stored id cannot be a file name gets no file of its own. Fails with the
// first file-system or database text.
Result<void> rebuild_ai_index_with_connection(SQLite::Database& db, const AppState& state);

// The text of one brand's file and the index line of a brand, for a generation time.
std::string brand_file_text(const BrandWorkspaceBrandBundle& bundle, const std::string& generated_at);
std::string brand_index_line(const BrandWorkspaceBrandBundle& bundle);

}  // namespace vantor::brand_workspace
