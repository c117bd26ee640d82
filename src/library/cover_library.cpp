#include "library/cover_library.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/payload.h"
#include "library/refusal.h"
#include "persistence/store_access.h"
#include "platform/opener.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

Result<Json> open_cover_target(std::string target) {
  if (auto opened = platform::opener::open_with_default_application(target); !opened) return fail(opened.error());
  return Json{{"path", std::move(target)}, {"success", true}};
}

struct CoverOpenWire {
  std::optional<std::string> asset_id;
};

}  // namespace

}  // namespace vantor::library

namespace vantor {

VANTOR_RECORD(library::CoverOpenWire, "CoverOpenRequest",
    optional("assetId", &library::CoverOpenWire::asset_id));

}  // namespace vantor

namespace vantor::library {

Result<CoverOpenRequest> read_cover_open_request(const Json& payload) {
  auto wire = record_io::read_payload_request<CoverOpenWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return CoverOpenRequest{normalize_optional_string(std::move(wire->asset_id)).value_or("")};
}

Result<Json> cover_list(AppState& state) {
  // A workspace opened afresh still shows its covers; a catalogue that cannot be read
  // leaves the list as the store has it.
  (void)workspace::loaders::ensure_store_hydrated_for_cover(state);
  auto assets = persistence::with_store(state, [](const store::AppStore& store) { return store.cover_assets; });
  if (!assets) return fail(assets.error());
  std::stable_sort(assets->begin(), assets->end(), [](const store::CoverAssetRecord& a, const store::CoverAssetRecord& b) {
    return a.updated_at > b.updated_at;
  });
  Json list = Json::array();
  for (const store::CoverAssetRecord& record : *assets) list.push_back(write_record_value(record));
  return Json{{"assets", std::move(list)}, {"success", true}};
}

Result<Json> cover_open(AppState& state, const CoverOpenRequest& request) {
  const std::string& id = request.asset_id;
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::CoverAssetRecord> {
    for (const store::CoverAssetRecord& record : store.cover_assets) {
      if (record.id == id) return record;
    }
    return std::nullopt;
  });
  if (!found) return fail(found.error());
  if (!*found) return refusal("封面资产不存在");
  const store::CoverAssetRecord& record = **found;
  if (record.relative_path) {
    if (Result<fs::path> cover = workspace::cover_root(state)) return open_cover_target((*cover / *record.relative_path).string());
  }
  if (record.preview_url) return open_cover_target(*record.preview_url);
  return refusal("封面资产没有可打开的路径");
}

Result<Json> cover_open_root(AppState& state) {
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  return open_cover_target(cover->string());
}

}  // namespace vantor::library
