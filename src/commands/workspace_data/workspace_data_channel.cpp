#include "commands/workspace_data/workspace_data_channel.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "commands/memory/memory.h"
#include "persistence/saved_store_change.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::commands::workspace_data {

namespace {

// "work:get" and "work:update" (the app CLI's "work update" hands on the model's keys
// with its options); texts are trimmed, a blank one counting as absent.
struct WorkGetRequest {
  std::optional<std::string> id;
};

struct WorkUpdateRequest {
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> summary;
};

// "youtube:save-note" by its keys.
struct YoutubeNoteRequest {
  std::string video_id;
  std::string video_url;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> thumbnail_url;
};

}  // namespace
}  // namespace vantor::commands::workspace_data

namespace vantor {

VANTOR_RECORD(commands::workspace_data::WorkGetRequest, "WorkGetRequest", optional("id", &R::id));

VANTOR_RECORD(commands::workspace_data::WorkUpdateRequest, "WorkUpdateRequest",
    optional("id", &R::id), optional("status", &R::status), optional("title", &R::title),
    optional("description", &R::description), optional("summary", &R::summary));

VANTOR_RECORD(commands::workspace_data::YoutubeNoteRequest, "YoutubeSavePayload",
    required("videoId", &R::video_id), required("videoUrl", &R::video_url), required("title", &R::title),
    optional("description", &R::description), optional("thumbnailUrl", &R::thumbnail_url));

}  // namespace vantor

namespace vantor::commands::workspace_data {

namespace {

std::optional<std::string> work_text(const std::optional<std::string>& text) { return normalize_optional_string(text); }

// Newest `updatedAt` first; equal stamps keep store order. The stamps are compared as
// texts, so equal-length digit texts order by value.
Json newest_first(std::vector<store::WorkItemRecord> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const store::WorkItemRecord& a, const store::WorkItemRecord& b) { return a.updated_at > b.updated_at; });
  Json list = Json::array();
  for (const store::WorkItemRecord& item : items) list.push_back(record_io::to_value(item));
  return list;
}

Result<Json> list_work(AppState& state) {
  (void)workspace::loaders::ensure_store_hydrated_for_work(state);
  return persistence::with_store(state, [](const store::AppStore& store) { return newest_first(store.work_items); });
}

Result<Json> get_work(AppState& state, const WorkGetRequest& request) {
  const std::string id = work_text(request.id).value_or("");
  return persistence::with_store(state, [&](const store::AppStore& store) -> Json {
    for (const store::WorkItemRecord& item : store.work_items) {
      if (item.id == id) return record_io::to_value(item);
    }
    return nullptr;
  });
}

Result<Json> ready_work(AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<store::WorkItemRecord> ready;
    for (const store::WorkItemRecord& item : store.work_items) {
      if (item.effective_status == "pending" || item.effective_status == "ready") ready.push_back(item);
    }
    return newest_first(std::move(ready));
  });
}

Result<Json> update_work(AppState& state, const WorkUpdateRequest& request) {
  const std::string id = work_text(request.id).value_or("");
  const auto status = work_text(request.status);
  const auto title = work_text(request.title);
  const auto description = work_text(request.description);
  const auto summary = work_text(request.summary);
  return persistence::saved_store_mut<&store::AppStore::work_items>(state, [&](store::AppStore& store) -> Json {
    for (store::WorkItemRecord& item : store.work_items) {
      if (item.id != id) continue;
      if (title) item.title = *title;
      if (description) item.description = *description;
      if (summary) item.summary = *summary;
      if (status) {
        item.status = *status;
        item.effective_status = *status == "pending" ? "ready" : *status;
        item.completed_at = *status == "done" ? std::optional<std::string>(now_iso()) : std::nullopt;
      }
      item.updated_at = now_iso();
      return Json{{"item", record_io::to_value(item)}, {"success", true}};
    }
    return Json{{"error", "工作项不存在"}, {"success", false}};
  });
}

template <class R, class Operation>
ChannelOutcome served_request(const Json& payload, Operation&& operation) {
  auto request = record_io::read_request<R>(payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(operation(*request));
}

}  // namespace

Result<knowledge::YoutubeSavePayload> read_youtube_save_payload(const Json& payload) {
  static constexpr std::array<std::string_view, 5> kKeys = {"videoId", "videoUrl", "title", "description",
                                                            "thumbnailUrl"};
  if (payload.is_object()) {
    auto note = record_io::read_request<YoutubeNoteRequest>(payload);
    if (!note) return fail(std::move(note.error()));
    return knowledge::YoutubeSavePayload{std::move(note->video_id), std::move(note->video_url), std::move(note->title),
                                         std::move(note->description), std::move(note->thumbnail_url)};
  }
  if (!payload.is_array()) return fail(record_io::request_not_an_object());
  // The older positional form: the five values in the order of the keys.
  if (payload.size() != kKeys.size()) {
    return fail(fmt::format("invalid length {}, expected 5 elements", payload.size()));
  }
  std::array<std::optional<std::string>, 5> texts;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const bool required = i < 3;
    if (!required && payload[i].is_null()) continue;
    if (!payload[i].is_string()) return fail(record_io::request_wrong_type(kKeys[i], "文本"));
    texts[i] = payload[i].get<std::string>();
  }
  return knowledge::YoutubeSavePayload{*texts[0], *texts[1], *texts[2], texts[3], texts[4]};
}

ChannelOutcome handle_workspace_data_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                             const Json& payload) {
  // Long-term memory's channels come through here: it is asked first, and only a name it
  // declines is matched against this handler's own.
  if (ChannelOutcome memory = memory_channel::handle_memory_channel(app, state, channel, payload);
      !memory.is_not_mine()) {
    return memory;
  }
  if (channel == "work:list") return ChannelOutcome::from(list_work(state));
  if (channel == "work:get") {
    return served_request<WorkGetRequest>(payload, [&](const WorkGetRequest& request) { return get_work(state, request); });
  }
  if (channel == "work:ready") return ChannelOutcome::from(ready_work(state));
  if (channel == "work:update") {
    return served_request<WorkUpdateRequest>(payload,
                                           [&](const WorkUpdateRequest& request) { return update_work(state, request); });
  }
  if (channel == "youtube:save-note") {
    auto note = read_youtube_save_payload(payload);
    if (!note) return ChannelOutcome::error("YouTube note payload 无效: " + note.error().message());
    return ChannelOutcome::from(knowledge::save_youtube_note(app, state, *note));
  }
  if (auto archive = handle_archive_channel(app, state, channel, payload)) {
    return ChannelOutcome::from(std::move(*archive));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::workspace_data
