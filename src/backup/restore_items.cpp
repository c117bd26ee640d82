/*
 * Brings one manuscript, chat, notes folder or Kestrix task out of an unpacked snapshot into the
 * live world, as a new entry under a dated name. The id is first looked up in the snapshot's
 * manifest. Manuscripts and notes folders are then copied as files into the live workspace, while
 * chats and tasks are read from the copy's own store and appended to the live one under fresh ids.
 * Planning does the same lookup, and for files the same placement, but copies and appends nothing.
 * The kind string picks the path, so callers check it with item_kind_known before they plan or
 * restore.
 */
#include "backup/restore_items.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/staging.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "job_definitions/definition_sync.h"
#include "persistence/saved_store_change.h"
#include "persistence/store_access.h"
#include "persistence/store_load.h"
#include "state/app_state.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {

// The empty answer for any other kind is what item_kind_known tests, so a new kind has to be added
// here before a request for it is accepted.
std::string_view manifest_key(std::string_view kind) {
  if (kind == "manuscript") return "manuscripts";
  if (kind == "chat") return "chats";
  if (kind == "notes-folder") return "notesFolders";
  if (kind == "kestrix-task") return "kestrixTasks";
  return "";
}

// Anything but the first three falls through to the Kestrix wording, so a new kind needs its own
// line here too.
std::string kind_words(std::string_view kind) {
  if (kind == "manuscript") return "稿件";
  if (kind == "chat") return "对话";
  if (kind == "notes-folder") return "笔记文件夹";
  return "Kestrix 任务";
}

// The first try carries the date alone; from n = 2 the number follows the date, so a second
// restore on the same day gets a name of its own.
std::string restored_suffix(const std::string& date, int n) {
  return n <= 1 ? fmt::format("（恢复于 {}）", date) : fmt::format("（恢复于 {}，{}）", date, n);
}

// Answers a copy of the entry, since the list it is found in lasts only as long as the loop.
Result<Json> find_item(const WorldCopy& copy, std::string_view kind, std::string_view id) {
  for (const Json& item : manifest_items(copy.manifest, kind)) {
    if (item.value("id", "") == id) return item;
  }
  return fail(fmt::format("这个快照里没有找到要恢复的{}“{}”。请刷新列表后重试。", kind_words(kind), id));
}

// Where a workspace item of the copy lies, and where its restored copy goes in the live
// workspace: the same place relative to the workspace, under a name no entry there has.
struct FilePlacement {
  fs::path source;
  fs::path folder;
  std::string name;
  std::string placed_as;  // the new item's id, as the manifest names items
};

// For "workspace/notes/a.md" the relative path is "notes/a.md": the source is that file below the
// copy's root, the folder is "notes" in the live workspace, and the name is "a", the suffix, then
// ".md".
Result<FilePlacement> place_file_item(const AppState& state, const WorldCopy& copy, const Json& item,
                                      const std::string& date) {
  const std::string path = item.value("path", "");
  if (!path.starts_with("workspace/")) return fail("这份备份的清单不完整，无法找到这一项。请选择另一个快照。");
  // The 10 characters cut off are "workspace/". Normalising folds an inner "..", so "a/../b"
  // becomes "b"; a leading one stays and is refused below, as is the empty part a trailing slash
  // leaves.
  const fs::path relative = fs::path(path.substr(10)).lexically_normal();
  for (const auto& part : relative) {
    if (part == ".." || part.empty()) return fail("这份备份的清单不完整，无法找到这一项。请选择另一个快照。");
  }
  auto places = world_places(state);
  if (!places) return fail(places.error());
  if (!places->workspace) return fail("当前没有工作区文件夹，无法放入恢复的内容。请先打开一次工作区再试。");
  FilePlacement placement{copy.root / path, *places->workspace / relative.parent_path(), "", ""};
  const fs::path original = relative.filename();
  const std::string stem = original.stem().string();
  const std::string extension = original.extension().string();
  for (int n = 1;; ++n) {
    placement.name = stem + restored_suffix(date, n) + extension;
    std::error_code error;
    // The status of the entry itself is asked for, not of what it links to, so a dangling link
    // still counts as a taken name. A folder that does not exist yet takes the first name.
    if (fs::symlink_status(placement.folder / placement.name, error).type() == fs::file_type::not_found) break;
  }
  // Keeps the folder part of the old id and swaps the last part: "notes/a.md" stays under
  // "notes/", and an id without a slash becomes the new name alone.
  placement.placed_as = (fs::path(item.value("id", "")).parent_path() / placement.name).generic_string();
  return placement;
}

// Copies into a hidden sibling first, then gives it its name only if the name is still
// free: a half copy never shows, and nothing that appeared meanwhile is replaced.
Result<void> copy_beside(const FilePlacement& placement) {
  std::error_code error;
  fs::create_directories(placement.folder, error);
  const fs::path temporary = placement.folder / fmt::format(".{}.restoring-{}", placement.name, ::getpid());
  // Clears a leftover of the same name, which the copy would otherwise merge into or fail on. This
  // call also resets `error`, so a folder that could not be created shows up as a failure of the
  // copy below.
  fs::remove_all(temporary, error);
  // Links are passed over: a copy never reads through one to a file outside the snapshot.
  fs::copy(placement.source, temporary, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
  // Both names lie in one folder, so the rename needs no second copy. If the item is itself a
  // link, nothing was copied, and the rename fails for want of a source.
  if (!error && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, (placement.folder / placement.name).c_str(),
                            RENAME_NOREPLACE) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (error) {
    // A separate code, so that the cleanup does not overwrite the error the message reports.
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    return fail(fmt::format("无法把恢复的内容放到“{}”（{}）。请确认那里有足够的空间并且可以写入，然后重试。",
                            placement.folder.string(), io_error_text(error)));
  }
  return {};
}

// The store of the copy, read as a start reads it (sessions from their own files).
store::AppStore copy_store(const WorldCopy& copy) { return persistence::load_store(copy.root / "home" / "vantor-state.json"); }

// Ends after at most one try more than there are records, as each try gives a different name.
// `field` says which member holds the name: a chat's title or a task's name.
template <class Record>
std::string unused_name(const std::vector<Record>& records, const std::string& name, const std::string& date,
                        std::string Record::*field) {
  for (int n = 1;; ++n) {
    std::string candidate = name + restored_suffix(date, n);
    if (std::none_of(records.begin(), records.end(), [&](const Record& r) { return r.*field == candidate; })) {
      return candidate;
    }
  }
}

// The copy's store is read before the live one is opened for change, and `source` has to outlive
// the lambda, which reads through `session` into it.
Result<Json> restore_chat(AppState& state, const WorldCopy& copy, std::string_view id, const std::string& date) {
  store::AppStore source = copy_store(copy);
  auto session = std::find_if(source.chat_sessions.begin(), source.chat_sessions.end(),
                              [&](const store::ChatSessionRecord& s) { return s.id == id; });
  if (session == source.chat_sessions.end()) {
    return fail(fmt::format("这个快照里没有找到要恢复的对话“{}”。请刷新列表后重试。", id));
  }
  return persistence::saved_store_mut<&store::AppStore::chat_sessions, &store::AppStore::chat_messages,
                                      &store::AppStore::session_context_records>(state, [&](store::AppStore& store) -> Result<Json> {
    store::ChatSessionRecord added = *session;
    added.id = make_id("session");
    added.title = unused_name(store.chat_sessions, session->title, date, &store::ChatSessionRecord::title);
    // A chat that was deleted or archived when the snapshot was made comes back as an ordinary
    // one.
    added.deleted_at.reset();
    added.archived = false;
    added.archived_at.reset();
    for (const store::ChatMessageRecord& message : source.chat_messages) {
      if (message.session_id != session->id) continue;
      store::ChatMessageRecord kept = message;
      // Messages get new ids as well, because the original chat may still be in the live store
      // with the old ones. Messages and context records are tied to the new chat through
      // `session_id`.
      kept.id = make_id("message");
      kept.session_id = added.id;
      store.chat_messages.push_back(std::move(kept));
    }
    for (const store::ChatSessionContextRecord& context : source.session_context_records) {
      if (context.session_id != session->id) continue;
      store::ChatSessionContextRecord kept = context;
      kept.session_id = added.id;
      store.session_context_records.push_back(std::move(kept));
    }
    store.chat_sessions.push_back(added);
    return Json{{"kind", "chat"}, {"id", added.id}, {"name", added.title}, {"placedAs", added.id}};
  });
}

Result<Json> restore_kestrix_task(AppState& state, const WorldCopy& copy, std::string_view id, const std::string& date) {
  store::AppStore source = copy_store(copy);
  const auto& tasks = source.kestrix_state.scheduled_tasks;
  auto task = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.id == id; });
  if (task == tasks.end()) return fail(fmt::format("这个快照里没有找到要恢复的 Kestrix 任务“{}”。请刷新列表后重试。", id));
  return persistence::saved_store_mut<&store::AppStore::kestrix_state, &store::AppStore::kestrix_job_definitions>(
      state, [&](store::AppStore& store) -> Result<Json> {
        auto added = *task;
        added.id = make_id("scheduled");
        added.name = unused_name(store.kestrix_state.scheduled_tasks, task->name, date,
                                 &runtime_records::KestrixScheduledTaskRecord::name);
        // Beside the task it may still have, a copy that ran on its own would do the
        // same work twice: it waits until the user turns it on.
        added.enabled = false;
        // The run time saved in the snapshot belongs to the old schedule and is dropped with it.
        added.next_run_at.reset();
        added.updated_at = now_iso();
        store.kestrix_state.scheduled_tasks.push_back(added);
        // Comes after the push, since the sync is handed only the store and the id and the task
        // must already be in the list.
        job_definitions::sync_kestrix_job_definition_of_task(store, "scheduled", added.id);
        return Json{{"kind", "kestrix-task"}, {"id", added.id}, {"name", added.name}, {"placedAs", added.id}};
      });
}

}  // namespace

bool item_kind_known(std::string_view kind) { return !manifest_key(kind).empty(); }

// A manifest without the list, or with something other than an array in its place, gives an empty
// array, so callers can loop without checks.
Json manifest_items(const Json& manifest, std::string_view kind) {
  const Json items = manifest.is_object() ? manifest.value("items", Json::object()) : Json::object();
  const std::string key(manifest_key(kind));
  if (!items.is_object() || !items.contains(key) || !items[key].is_array()) return Json::array();
  return items[key];
}

Result<Json> plan_item_restore(AppState& state, const WorldCopy& copy, std::string_view kind, std::string_view id,
                               const std::string& date) {
  auto item = find_item(copy, kind, id);
  if (!item) return fail(item.error());
  if (kind == "manuscript" || kind == "notes-folder") {
    auto placement = place_file_item(state, copy, *item, date);
    if (!placement) return fail(placement.error());
    std::error_code error;
    // Looks for the original name, not the new one: the item gets a dated name either way, and the
    // action only tells whether the original is still there.
    const bool beside = fs::exists(placement->folder / fs::path(item->value("path", "")).filename(), error);
    return Json{{"action", beside ? "add-beside" : "add"},
                {"kind", kind},
                {"name", placement->name},
                {"path", (placement->folder / placement->name).string()}};
  }
  const std::string name = item->value("name", std::string(id));
  auto present = persistence::with_store(state, [&](const store::AppStore& store) {
    if (kind == "chat") {
      return std::any_of(store.chat_sessions.begin(), store.chat_sessions.end(), [&](const auto& s) { return s.id == id; });
    }
    const auto& tasks = store.kestrix_state.scheduled_tasks;
    return std::any_of(tasks.begin(), tasks.end(), [&](const auto& t) { return t.id == id; });
  });
  if (!present) return fail(present.error());
  return Json{{"action", *present ? "add-beside" : "add"}, {"kind", kind}, {"name", name + restored_suffix(date, 1)}};
}

Result<Json> restore_item(AppState& state, const WorldCopy& copy, std::string_view kind, std::string_view id,
                          const std::string& date) {
  auto item = find_item(copy, kind, id);
  if (!item) return fail(item.error());
  if (kind == "chat") return restore_chat(state, copy, id, date);
  if (kind == "kestrix-task") return restore_kestrix_task(state, copy, id, date);
  // Only the two file kinds get this far, the chat and task kinds having returned above.
  auto placement = place_file_item(state, copy, *item, date);
  if (!placement) return fail(placement.error());
  if (auto copied = copy_beside(*placement); !copied) return fail(copied.error());
  return Json{{"kind", kind}, {"id", placement->placed_as}, {"name", placement->name}, {"placedAs", placement->placed_as}};
}

}  // namespace vantor::backup
