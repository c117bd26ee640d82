#include "wander/enrichment.h"

#include <iostream>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "knowledge_index/schema.h"
#include "wander/materials.h"

namespace vantor::wander {

namespace {

constexpr std::size_t kWanderVisualTextChars = 420;
constexpr std::int64_t kWanderVisualBlockLimit = 6;

constexpr const char* kBlockCountSql = "SELECT COUNT(*) FROM knowledge_document_blocks WHERE source_id = ?1";

constexpr const char* kOpenVisualStatusSql = R"sql(
            SELECT DISTINCT lower(status)
            FROM knowledge_visual_units
            WHERE source_id = ?1
              AND lower(status) <> 'indexed'
            ORDER BY lower(status) ASC
            )sql";

constexpr const char* kVisualBlocksSql = R"sql(
            SELECT block_id, relative_path, page, text, visual_unit_id
            FROM knowledge_document_blocks
            WHERE source_id = ?1
              AND (
                content_origin IN ('visual_llm', 'ocr')
                OR block_type LIKE 'image.%'
                OR visual_unit_id IS NOT NULL
              )
              AND trim(text) <> ''
            ORDER BY relative_path ASC, page ASC, block_index ASC
            LIMIT ?2
            )sql";

// An optional column as JSON: null, or the integer or text it must hold.
Result<Json> optional_int_column(SQLite::Statement& statement, int index) {
  auto value = knowledge_index::column_optional_int(statement, index);
  if (!value) return fail(value.error());
  return *value ? Json(**value) : Json(nullptr);
}

Result<Json> optional_text_column(SQLite::Statement& statement, int index) {
  auto value = knowledge_index::column_optional_text(statement, index);
  if (!value) return fail(value.error());
  return *value ? Json(std::move(**value)) : Json(nullptr);
}

Result<WanderIndexPayload> read_wander_index_payload(SQLite::Database& db, std::string_view source_id) {
  try {
    WanderIndexPayload payload;
    SQLite::Statement count(db, kBlockCountSql);
    count.bind(1, std::string(source_id));
    std::int64_t block_count = count.executeStep() ? count.getColumn(0).getInt64() : 0;

    SQLite::Statement statuses_query(db, kOpenVisualStatusSql);
    statuses_query.bind(1, std::string(source_id));
    std::vector<std::string> open_statuses;
    while (statuses_query.executeStep()) {
      auto status = knowledge_index::column_text(statuses_query, 0);
      if (!status) return fail(status.error());
      open_statuses.push_back(std::move(*status));
    }
    if (!open_statuses.empty()) {
      payload.status = classify_wander_incomplete_visual_status(open_statuses);
    } else {
      payload.status = block_count > 0 ? "ready" : "not_indexed";
    }

    SQLite::Statement blocks(db, kVisualBlocksSql);
    blocks.bind(1, std::string(source_id));
    blocks.bind(2, static_cast<std::int64_t>(kWanderVisualBlockLimit));
    while (blocks.executeStep()) {
      auto block_id = knowledge_index::column_text(blocks, 0);
      if (!block_id) return fail(block_id.error());
      auto path = knowledge_index::column_text(blocks, 1);
      if (!path) return fail(path.error());
      auto page = optional_int_column(blocks, 2);
      if (!page) return fail(page.error());
      auto text = knowledge_index::column_text(blocks, 3);
      if (!text) return fail(text.error());
      auto unit = optional_text_column(blocks, 4);
      if (!unit) return fail(unit.error());
      payload.blocks.push_back(Json{
          {"blockId", std::move(*block_id)},
          {"path", std::move(*path)},
          {"page", std::move(*page)},
          {"text", truncate_chars(normalize_wander_bundle_text(*text, kWanderVisualTextChars), kWanderVisualTextChars)},
          {"visualUnitId", std::move(*unit)}});
    }
    payload.ready = true;
    return payload;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

WanderIndexPayload unavailable_catalog_payload() {
  return WanderIndexPayload{.ready = true, .status = "not_indexed", .blocks = Json::array()};
}

std::string trimmed_item_id(const Json& item) {
  if (!item.is_object()) return {};
  auto id = item.find("id");
  if (id == item.end() || !id->is_string()) return {};
  return std::string(trim_text(id->get_ref<const std::string&>()));
}

Json stamp_wander_index_payload(Json item, const WanderIndexPayload& payload) {
  if (!item.is_object()) return item;
  item["readyForWander"] = payload.ready;
  item["wanderIndexStatus"] = payload.status;
  Json& meta = item["meta"];
  if (!meta.is_object()) meta = Json::object();
  meta["readyForWander"] = payload.ready;
  meta["wanderIndexStatus"] = payload.status;
  meta["wanderVisualBlocks"] = payload.blocks;
  return item;
}

}  // namespace

std::string classify_wander_incomplete_visual_status(const std::vector<std::string>& statuses) {
  for (const std::string& status : statuses) {
    if (status == "metadata_only" || status == "failed") return "failed";
  }
  return "indexing";
}

WanderCatalogReader::WanderCatalogReader(const AppState& state) : state_(state) {}
WanderCatalogReader::~WanderCatalogReader() = default;

void WanderCatalogReader::open() {
  if (!opened_) {
    opened_ = true;
    if (auto ready = knowledge_index::schema::ensure_catalog_ready(state_); !ready) {
      std::cerr << "[wander] knowledge index unavailable, continuing without visual excerpts: " << ready.error()
                << "\n";
    } else if (auto db = knowledge_index::open_catalog_connection(state_); !db) {
      std::cerr << "[wander] failed to open knowledge index, continuing without visual excerpts: " << db.error()
                << "\n";
    } else {
      connection_ = std::move(*db);
    }
  }
}

Result<WanderIndexPayload> WanderCatalogReader::load(std::string_view source_id) {
  open();
  if (!connection_) return unavailable_catalog_payload();
  return read_wander_index_payload(*connection_, source_id);
}

Result<WanderIndexPayload> load_wander_index_payload(const AppState& state, std::string_view source_id) {
  WanderCatalogReader reader(state);
  return reader.load(source_id);
}

Result<Json> enrich_wander_item_for_index(WanderCatalogReader& reader, Json item) {
  std::string id = trimmed_item_id(item);
  WanderIndexPayload payload{.ready = false, .status = "not_indexed", .blocks = Json::array()};
  if (!id.empty()) {
    auto loaded = reader.load(id);
    if (!loaded) return fail(loaded.error());
    payload = std::move(*loaded);
  }
  return stamp_wander_index_payload(std::move(item), payload);
}

Result<Json> enrich_wander_item_for_index(const AppState& state, Json item) {
  WanderCatalogReader reader(state);
  return enrich_wander_item_for_index(reader, std::move(item));
}

Result<std::vector<Json>> enrich_wander_items_for_index(const AppState& state, std::vector<Json> items) {
  WanderCatalogReader reader(state);
  for (Json& item : items) {
    auto enriched = enrich_wander_item_for_index(reader, std::move(item));
    if (!enriched) return fail(enriched.error());
    item = std::move(*enriched);
  }
  return items;
}

}  // namespace vantor::wander
