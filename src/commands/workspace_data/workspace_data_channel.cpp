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
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::commands::workspace_data {

namespace {

std::optional<std::string> work_text(const Json& payload, std::string_view key) {
  return normalize_optional_string(payload_string(payload, key));
}

// Newest `updatedAt` first; equal stamps keep store order. The stamps are compared as
// texts, so equal-length digit texts order by value.
Json newest_first(std::vector<WorkItemRecord> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const WorkItemRecord& a, const WorkItemRecord& b) { return a.updated_at > b.updated_at; });
  Json list = Json::array();
  for (const WorkItemRecord& item : items) list.push_back(record_io::to_value(item));
  return list;
}

Result<Json> list_work(AppState& state) {
  (void)workspace::loaders::ensure_store_hydrated_for_work(state);
  return persistence::with_store(state, [](const AppStore& store) { return newest_first(store.work_items); });
}

Result<Json> get_work(AppState& state, const Json& payload) {
  const std::string id = work_text(payload, "id").value_or("");
  return persistence::with_store(state, [&](const AppStore& store) -> Json {
    for (const WorkItemRecord& item : store.work_items) {
      if (item.id == id) return record_io::to_value(item);
    }
    return nullptr;
  });
}

Result<Json> ready_work(AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) {
    std::vector<WorkItemRecord> ready;
    for (const WorkItemRecord& item : store.work_items) {
      if (item.effective_status == "pending" || item.effective_status == "ready") ready.push_back(item);
    }
    return newest_first(std::move(ready));
  });
}

Result<Json> update_work(AppState& state, const Json& payload) {
  const std::string id = work_text(payload, "id").value_or("");
  const auto status = work_text(payload, "status");
  const auto title = work_text(payload, "title");
  const auto description = work_text(payload, "description");
  const auto summary = work_text(payload, "summary");
  return persistence::saved_store_mut<&AppStore::work_items>(state, [&](AppStore& store) -> Json {
    for (WorkItemRecord& item : store.work_items) {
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

std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return fmt::format("number `{}`", value.dump());
  }
}

}  // namespace

Result<knowledge::YoutubeSavePayload> read_youtube_save_payload(const Json& payload) {
  static constexpr std::array<std::string_view, 5> kKeys = {"videoId", "videoUrl", "title", "description",
                                                            "thumbnailUrl"};
  std::array<const Json*, 5> values{};
  if (payload.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      const auto found = payload.find(std::string(kKeys[i]));
      if (found != payload.end()) values[i] = &*found;
    }
  } else if (payload.is_array()) {
    if (payload.size() != kKeys.size()) {
      return fail(fmt::format("invalid length {}, expected 5 elements", payload.size()));
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &payload[i];
  } else {
    return fail(fmt::format("invalid type: {}, expected struct YoutubeSavePayload", json_kind(payload)));
  }
  std::array<std::optional<std::string>, 5> texts;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const bool required = i < 3;
    if (values[i] == nullptr || (!required && values[i]->is_null())) {
      if (required) return fail(fmt::format("missing field `{}`", kKeys[i]));
      continue;
    }
    if (!values[i]->is_string()) {
      return fail(fmt::format("invalid type: {}, expected a string for `{}`", json_kind(*values[i]), kKeys[i]));
    }
    texts[i] = values[i]->get<std::string>();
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
  if (channel == "work:get") return ChannelOutcome::from(get_work(state, payload));
  if (channel == "work:ready") return ChannelOutcome::from(ready_work(state));
  if (channel == "work:update") return ChannelOutcome::from(update_work(state, payload));
  if (channel == "youtube:save-note") {
    auto note = read_youtube_save_payload(payload);
    if (!note) return ChannelOutcome::error("YouTube note payload 无效: " + note.error());
    return ChannelOutcome::from(knowledge::save_youtube_note(app, state, *note));
  }
  if (auto archive = handle_archive_channel(app, state, channel, payload)) {
    return ChannelOutcome::from(std::move(*archive));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::workspace_data
