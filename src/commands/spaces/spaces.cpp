#include "commands/spaces/spaces.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/sessions/session_requests.h"
#include "diagnostics/debug_trace.h"
#include "persistence/saved_store_change.h"
#include "kestrix_profile/writing_style_skill.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/app_shared.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor::commands::spaces {

namespace {

// "spaces:rename": the space and its new name.
struct RenameSpaceRequest {
  std::optional<std::string> id;
  std::optional<std::string> name;
};
// "spaces:delete" in its object form.
struct DeleteSpaceRequest {
  std::optional<std::string> id;
};
// "spaces:switch" in its object form.
struct SwitchSpaceRequest {
  std::optional<std::string> space_id;
};

}  // namespace
}  // namespace vantor::commands::spaces

namespace vantor {

VANTOR_RECORD(commands::spaces::RenameSpaceRequest, "RenameSpaceRequest",
    optional("id", &R::id), optional("name", &R::name));

VANTOR_RECORD(commands::spaces::DeleteSpaceRequest, "DeleteSpaceRequest", optional("id", &R::id));

VANTOR_RECORD(commands::spaces::SwitchSpaceRequest, "SwitchSpaceRequest", optional("spaceId", &R::space_id));

}  // namespace vantor

namespace vantor::commands::spaces {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultSpace = "default";
constexpr const char* kMissingId = "缺少空间 id";
constexpr const char* kMissingName = "空间名称不能为空";
constexpr const char* kUnknownSpace = "空间不存在";
constexpr const char* kDefaultUndeletable = "默认空间不能删除";
constexpr const char* kCreateClosed = "创建新空间功能已关闭";
constexpr const char* kRemoveFailed = "删除空间目录失败: ";

Json refusal(std::string_view text) { return Json{{"error", text}, {"success", false}}; }

// The answer's "activeSpaceId" when it is text: only success answers carry one.
std::optional<std::string> answered_active_id(const Json& answer) {
  const auto found = answer.find("activeSpaceId");
  if (found == answer.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The space a delete or a switch names: a text request is the id itself (trimmed),
// otherwise the request R's one key as `payload_string` reads it; none when blank.
template <class R>
Result<std::optional<std::string>> space_id_of(const Json& request, std::optional<std::string> R::*key) {
  if (request.is_string()) return record_io::read_bare_text_request(request);
  auto read = sessions::read_keyed_session_request<R>(request);
  if (!read) return fail(std::move(read.error()));
  return std::move((*read).*key);
}

// Loads the workspace-file collections of the active space's folder into the store.
// The folder is computed under the store lock; a failure to apply the files is ignored.
Result<void> reload_active_workspace(AppState& state) {
  auto folder = persistence::with_store(state, [](const store::AppStore& store) {
    return workspace::workspace_root_from_snapshot(store.settings, store.active_space_id);
  });
  if (!folder) return fail(folder.error());
  workspace::loaders::WorkspaceHydrationSnapshot snapshot = workspace::loaders::load_workspace_hydration_snapshot(*folder);
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    workspace::loaders::apply_workspace_hydration_snapshot(state.store, store, std::move(snapshot));
  });
  return {};
}

// Points the workspace folder cache at the space and gives its folder the writing-style
// skill.
Result<void> move_to_space(AppState& state, const std::string& space_id) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  if (auto cached = workspace::update_workspace_root_cache(state, *settings, space_id); !cached) return fail(cached.error());
  if (auto skill = kestrix_profile::ensure_kestrix_space_writing_style_skill(state); !skill) {
    return fail(skill.error());
  }
  return {};
}

Result<Json> rename_space(const state::AppHandle& app, AppState& state, const RenameSpaceRequest& request) {
  const auto& id = request.id;
  if (!id) return refusal(kMissingId);
  const auto& name = request.name;
  if (!name) return refusal(kMissingName);
  auto answer = persistence::saved_store_change<&store::AppStore::spaces>(state, [&] {
    return persistence::with_store_mut(state, [&](store::AppStore& store) -> Json {
      const bool active = store.active_space_id == *id;
      for (store::SpaceRecord& space : store.spaces) {
        if (space.id != *id) continue;
        space.name = *name;
        space.updated_at = now_iso();
        return Json{{"activeSpaceId", store.active_space_id},
                    {"renamedActiveSpace", active},
                    {"space", record_io::to_value(space)},
                    {"success", true}};
      }
      return refusal(kUnknownSpace);
    });
  });
  if (!answer) return answer;
  const auto active = answered_active_id(*answer);
  if (answer->value("renamedActiveSpace", false) && active) {
    const Json space_name = answer->value("space", Json::object()).value("name", Json(nullptr));
    workspace::emit_space_renamed(app, *active, space_name.is_string() ? space_name.get<std::string>() : *active);
  }
  return answer;
}

// What a switch changes in the store: the active space and every part read from the
// space's folder.
using SwitchedParts = persistence::StorePartsBefore<
    &store::AppStore::active_space_id, &store::AppStore::categories, &store::AppStore::subjects, &store::AppStore::advisors, &store::AppStore::chat_rooms,
    &store::AppStore::chatroom_messages, &store::AppStore::memories, &store::AppStore::memory_history, &store::AppStore::media_assets,
    &store::AppStore::cover_assets, &store::AppStore::knowledge_notes, &store::AppStore::knowledge_authors, &store::AppStore::youtube_videos,
    &store::AppStore::document_sources, &store::AppStore::kestrix_state, &store::AppStore::kestrix_job_definitions, &store::AppStore::work_items>;

Result<Json> switch_space(const state::AppHandle& app, AppState& state, const std::optional<std::string>& id) {
  if (!id) return refusal(kMissingId);
  struct Target {
    std::string previous;
    Json settings;
  };
  auto target = persistence::with_store(state, [&](const store::AppStore& store) -> Result<std::optional<Target>> {
    for (const store::SpaceRecord& space : store.spaces) {
      if (space.id != *id) continue;
      // A stored id that cannot name a folder inside "spaces" (an old "../x") would leave
      // the application without a workspace folder once active: it is never made active.
      if (auto folder = workspace::workspace_root_from_snapshot(store.settings, *id); !folder) return fail(folder.error());
      return Target{store.active_space_id, store.settings};
    }
    return std::optional<Target>();
  });
  if (!target) return fail(target.error());
  if (!*target) {
    // Refused, and the active space's folder is read again, as a switch to an unlisted
    // space has always done: callers rely on it to pick up files changed by hand.
    if (auto reloaded = reload_active_workspace(state); !reloaded) return fail(reloaded.error());
    return refusal(kUnknownSpace);
  }
  // The switch is one change: the active space, the workspace read from its folder and
  // the skill the folder gets, answered once the store holding it is on disk. When a
  // step or the save fails, all of it is taken back, so the first space is active again
  // with its workspace, in the store and on disk.
  auto before = SwitchedParts::take(state);
  if (!before) return fail(before.error());
  auto switched = persistence::with_store_mut(state, [&](store::AppStore& store) { store.active_space_id = *id; });
  if (!switched) return fail(switched.error());
  auto done = [&]() -> Result<void> {
    if (auto reloaded = reload_active_workspace(state); !reloaded) return reloaded;
    if (auto moved = move_to_space(state, *id); !moved) return moved;
    return before->save_or_put_back(state);
  }();
  if (!done) {
    before->put_back(state);
    (void)workspace::update_workspace_root_cache(state, (*target)->settings, (*target)->previous);
    return refusal(done.error().message());
  }
  workspace::emit_space_changed(app, *id);
  return Json{{"activeSpaceId", *id}, {"success", true}};
}

// The folder of a space that may be removed: only a direct child of the base's "spaces"
// folder, named exactly by the id. A stored id such as "../x" or "a/b" would otherwise
// lead the removal out of the spaces folder.
Result<fs::path> removable_space_folder(const Json& settings, const std::string& id) {
  const fs::path spaces_dir = (workspace::compatible_workspace_base_dir(settings) / "spaces").lexically_normal();
  const fs::path named = fs::path(id);
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      named.has_root_path() || (spaces_dir / named).lexically_normal().parent_path() != spaces_dir) {
    return fail(fmt::format("{}空间 id 不是 spaces 目录下的文件夹名: {}", kRemoveFailed, id));
  }
  auto folder = workspace::workspace_root_from_snapshot(settings, id);
  if (!folder) return folder;
  if (folder->lexically_normal().parent_path() != spaces_dir) {
    return fail(fmt::format("{}空间目录不在 spaces 目录下: {}", kRemoveFailed, folder->string()));
  }
  return folder;
}

Result<Json> delete_space(const state::AppHandle& app, AppState& state, const std::optional<std::string>& id) {
  if (!id) return refusal(kMissingId);
  if (*id == kDefaultSpace) return refusal(kDefaultUndeletable);

  struct Found {
    fs::path folder;
    bool was_active = false;
  };
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> Result<Found> {
    bool known = false;
    for (const store::SpaceRecord& space : store.spaces) known = known || space.id == *id;
    if (!known) return fail(kUnknownSpace);
    auto folder = removable_space_folder(store.settings, *id);
    if (!folder) return fail(folder.error());
    return Found{*folder, store.active_space_id == *id};
  });
  if (!found) return fail(found.error());
  const Found target = *found;

  // The store change is saved before the folder goes: a refused save must not leave a
  // space whose folder is already gone.
  auto before = persistence::StorePartsBefore<&store::AppStore::spaces, &store::AppStore::active_space_id>::take(state);
  if (!before) return fail(before.error());
  auto answer = persistence::with_store_mut(state, [&](store::AppStore& store) -> Json {
    for (auto it = store.spaces.begin(); it != store.spaces.end(); ++it) {
      if (it->id != *id) continue;
      store.spaces.erase(it);
      if (target.was_active) store.active_space_id = kDefaultSpace;
      return Json{{"activeSpaceId", store.active_space_id},
                  {"deletedActiveSpace", target.was_active},
                  {"deletedSpaceId", *id},
                  {"success", true}};
    }
    return refusal(kUnknownSpace);
  });
  if (!answer) return answer;
  if (auto saved = before->save_or_put_back(state); !saved) return refusal(saved.error().message());
  // Taken back when the folder cannot be moved away: the space is listed again (and
  // active again when it was) with its folder untouched.
  auto restore = [&] {
    before->put_back(state);
    (void)persistence::persist_store_now(state);
    if (target.was_active) {
      (void)reload_active_workspace(state);
      (void)move_to_space(state, *id);
    }
  };
  // The program leaves the deleted space first: while its folder is the workspace, the
  // index, media and runner services keep remaking and writing into it, and its
  // removal would meet a folder they just filled again.
  if (target.was_active) {
    auto moved = [&]() -> Result<void> {
      if (auto reloaded = reload_active_workspace(state); !reloaded) return reloaded;
      return move_to_space(state, kDefaultSpace);
    }();
    if (!moved) {
      restore();
      return fail(moved.error());
    }
  }
  std::error_code error;
  (void)fs::symlink_status(target.folder, error);
  if (!error) {
    // The folder is moved aside in one step before it is removed, so a removal that
    // fails part-way never leaves a listed space with some of its files already gone.
    const fs::path aside = target.folder.parent_path() / fmt::format(".{}.deleting-{}", *id, now_ms());
    fs::rename(target.folder, aside, error);
    if (error) {
      restore();
      return fail(kRemoveFailed + error.message());
    }
    fs::remove_all(aside, error);
    if (error) {
      // The space is deleted; only the moved-aside leftovers stay on disk.
      append_debug_log_state(state, fmt::format("[spaces] removing the deleted space's folder {} failed: {}",
                                                aside.string(), error.message()));
    }
  }
  if (const auto active = answered_active_id(*answer)) workspace::emit_space_changed(app, *active);
  return answer;
}

}  // namespace

Result<Json> list_spaces(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    Json spaces = Json::array();
    for (const store::SpaceRecord& space : store.spaces) spaces.push_back(record_io::to_value(space));
    return Json{{"activeSpaceId", store.active_space_id}, {"spaces", std::move(spaces)}};
  });
}

ChannelOutcome handle_spaces_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                     const Json& payload) {
  if (channel == "spaces:list") return ChannelOutcome::from(list_spaces(state));
  if (channel == "spaces:create") return ChannelOutcome::value(refusal(kCreateClosed));
  if (channel == "spaces:rename") {
    auto request = sessions::read_keyed_session_request<RenameSpaceRequest>(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(rename_space(app, state, *request));
  }
  if (channel == "spaces:delete") {
    auto id = space_id_of(payload, &DeleteSpaceRequest::id);
    if (!id) return ChannelOutcome::error(std::move(id.error()));
    return ChannelOutcome::from(delete_space(app, state, *id));
  }
  if (channel == "spaces:switch") {
    auto id = space_id_of(payload, &SwitchSpaceRequest::space_id);
    if (!id) return ChannelOutcome::error(std::move(id.error()));
    return ChannelOutcome::from(switch_space(app, state, *id));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::spaces
