#include "library/media_library.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/payload.h"
#include "base/time_helpers.h"
#include "library/media_catalog.h"
#include "library/media_previews.h"
#include "library/media_thumbnails.h"
#include "library/refusal.h"
#include "persistence/store_access.h"
#include "platform/opener.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

struct MediaOpenWire {
  std::optional<std::string> asset_id;
};

Result<Json> open_target(std::string target) {
  if (auto opened = platform::opener::open_with_default_application(target); !opened) return fail(opened.error());
  return Json{{"path", std::move(target)}, {"success", true}};
}

// Edits the first record with the id and stamps it: {"asset", "success": true}, or the
// refusal kMediaAssetMissing.
template <class Edit>
Json edit_media_record(store::AppStore& store, std::string_view id, Edit&& edit) {
  for (store::MediaAssetRecord& record : store.media_assets) {
    if (record.id != id) continue;
    edit(record);
    record.updated_at = now_rfc3339();
    return Json{{"asset", write_record_value(record)}, {"success", true}};
  }
  return refusal(kMediaAssetMissing);
}

}  // namespace

}  // namespace vantor::library

namespace vantor {

VANTOR_RECORD(library::MediaOpenWire, "MediaOpenRequest",
    optional("assetId", &library::MediaOpenWire::asset_id));

}  // namespace vantor

namespace vantor::library {

Result<MediaOpenRequest> read_media_open_request(const Json& payload) {
  auto wire = record_io::read_payload_request<MediaOpenWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  // A missing id is the empty id, which no record carries.
  return MediaOpenRequest{normalize_optional_string(std::move(wire->asset_id)).value_or("")};
}

Result<Json> media_list_value(const state::AppHandle& app, AppState& state) {
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto assets = persistence::with_store(state, [](const store::AppStore& store) { return store.media_assets; });
  if (!assets) return fail(assets.error());
  // The stills of new videos are made behind the answer: a library of many videos
  // answers at once, and each still reaches its record (and the next listing) when made.
  (void)queue_video_stills(app, state, *assets);
  std::stable_sort(assets->begin(), assets->end(), [](const store::MediaAssetRecord& a, const store::MediaAssetRecord& b) {
    return a.created_at > b.created_at;
  });
  Json list = Json::array();
  for (const store::MediaAssetRecord& record : *assets) list.push_back(write_record_value(record));
  return Json{{"assets", std::move(list)}, {"success", true}};
}

namespace {

// `createdAt` is decimal milliseconds in older records and RFC 3339 text in newer ones;
// a text that is neither is never "since" anything.
bool record_matches(const store::MediaAssetRecord& record, const MediaListFilter& filter) {
  if (filter.source && record.source != *filter.source) return false;
  if (filter.project_id && record.project_id != filter.project_id) return false;
  if (filter.since_ms) {
    std::optional<std::int64_t> created = parse_timestamp_ms(record.created_at);
    if (!created || *created < *filter.since_ms) return false;
  }
  if (filter.kind && media_record_kind(record) != *filter.kind) return false;
  return true;
}

}  // namespace

Result<Json> media_list_page_value(const state::AppHandle& app, AppState& state, const ListPageRequest& request,
                                   const MediaListFilter& filter) {
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  struct Page {
    std::vector<store::MediaAssetRecord> records;
    std::size_t total = 0;
    Json facets;
  };
  auto page = persistence::with_store(state, [&](const store::AppStore& store) {
    // Ordered by position, so a page copies its own records and no others; ties keep
    // store order, as the whole list's stable sort does.
    const std::vector<store::MediaAssetRecord>& assets = store.media_assets;
    std::vector<std::size_t> order;
    order.reserve(assets.size());
    for (std::size_t at = 0; at < assets.size(); ++at) {
      if (!filter.any() || record_matches(assets[at], filter)) order.push_back(at);
    }
    Page found;
    found.total = order.size();
    if (request.offset == 0) {
      std::set<std::string> sources, projects;
      for (const store::MediaAssetRecord& record : assets) {
        if (!record.source.empty()) sources.insert(record.source);
        if (record.project_id && !record.project_id->empty()) projects.insert(*record.project_id);
      }
      found.facets = Json{{"projectIds", projects}, {"sources", sources}};
    }
    if (request.offset >= order.size()) return found;
    const std::size_t end = request.offset + std::min(request.limit, order.size() - request.offset);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(end), order.end(),
                      [&](std::size_t a, std::size_t b) {
                        if (assets[a].created_at != assets[b].created_at) {
                          return assets[a].created_at > assets[b].created_at;
                        }
                        return a < b;
                      });
    for (std::size_t index = request.offset; index < end; ++index) found.records.push_back(assets[order[index]]);
    return found;
  });
  if (!page) return fail(page.error());
  (void)queue_video_stills(app, state, page->records);
  Json list = Json::array();
  for (const store::MediaAssetRecord& record : page->records) list.push_back(write_record_value(record));
  Json answer{{"assets", std::move(list)},
              {"nextCursor", next_list_cursor(request, page->records.size(), page->total)},
              {"success", true},
              {"total", page->total}};
  if (!page->facets.is_null()) answer["facets"] = std::move(page->facets);
  return answer;
}

Result<Json> media_open_value(AppState& state, const MediaOpenRequest& request) {
  const std::string& id = request.asset_id;
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::MediaAssetRecord> {
    for (const store::MediaAssetRecord& record : store.media_assets) {
      if (record.id == id) return record;
    }
    return std::nullopt;
  });
  if (!found) return fail(found.error());
  if (!*found) return refusal(kMediaAssetMissing);
  const store::MediaAssetRecord& record = **found;
  std::optional<fs::path> target;
  if (record.absolute_path) {
    target = fs::path(*record.absolute_path);
  } else if (record.relative_path) {
    // Without a media folder the relative path leads nowhere; that is the refusal below.
    if (Result<fs::path> media = workspace::media_root(state)) target = media_asset_file_path(record, *media);
  }
  if (!target) return refusal("媒体资产没有可打开的文件路径");
  return open_target(target->string());
}

Json update_media_record(store::AppStore& store, std::string_view id, const MediaRecordTexts& texts) {
  return edit_media_record(store, id, [&](store::MediaAssetRecord& record) {
    record.title = texts.title;
    record.project_id = texts.project_id;
    record.prompt = texts.prompt;
  });
}

Json bind_media_record(store::AppStore& store, std::string_view id, const std::optional<std::string>& manuscript_path) {
  return edit_media_record(store, id,
                           [&](store::MediaAssetRecord& record) { record.bound_manuscript_path = manuscript_path; });
}

bool remove_media_records(store::AppStore& store, std::string_view id) {
  return std::erase_if(store.media_assets, [&](const store::MediaAssetRecord& record) { return record.id == id; }) > 0;
}

Result<Json> media_open_root_value(AppState& state) {
  Result<fs::path> media = workspace::media_root(state);
  if (!media) return fail(media.error());
  return open_target(media->string());
}

}  // namespace vantor::library
