/*
 * Runs both ends of the move: export stages the world and hands it to the archive writer, import
 * unpacks an archive into a scratch folder and prepares the switch. Both check the request's paths
 * before they write, then work in a temporary folder that a destructor removes on return. Export
 * stages a second time when keys are wanted, because the difference between the two stagings
 * decides what gets sealed.
 */
#include "backup/move.h"

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/move_archive.h"
#include "backup/restore.h"
#include "backup/restore_switch.h"
#include "backup/staging.h"
#include "base/io_error.h"
#include "platform/dirs.h"
#include "platform/regular_file.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {

// The files of the staging with keys that differ from the staging without: what the
// sealed member carries.
std::vector<std::string> key_files(const fs::path& with_keys, const fs::path& without) {
  std::vector<std::string> files;
  std::error_code error;
  // Only regular files directly in home are compared, byte for byte, and one without a readable
  // stripped twin counts as different. The names keep their "home/" prefix, so one string serves
  // as the path below the keyed staging and as the member name that the import accepts.
  for (const auto& entry : fs::directory_iterator(with_keys / "home", error)) {
    if (!entry.is_regular_file()) continue;
    const fs::path plain = without / "home" / entry.path().filename();
    auto keyed = platform::read_regular_file(entry.path(), std::uint64_t{16} << 20);
    auto stripped = platform::read_regular_file(plain, std::uint64_t{16} << 20);
    if (keyed && (!stripped || *keyed != *stripped)) files.push_back("home/" + entry.path().filename().string());
  }
  return files;
}

// Ties the cleanup to scope exit, so early error returns need no code of their own.
struct RemovedOnExit {
  fs::path folder;
  ~RemovedOnExit() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Compares whole path components, not characters: /data/ab is not within /data/a, while a folder
// is within itself. It works on the text alone, so neither path has to exist.
bool is_within(const fs::path& inner, const fs::path& outer) {
  const fs::path a = inner.lexically_normal();
  const fs::path b = outer.lexically_normal();
  auto mismatch = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  // An outer path with a closing slash ends in an empty component. For outer /data/a/ and inner
  // /data/a/x the mismatch is that empty component against x, and as the last one it still counts
  // as within.
  return mismatch.first == b.end() || (std::next(mismatch.first) == b.end() && mismatch.first->empty());
}

// The folder an import puts the workspace in: the user's choice, or where this machine
// keeps it. A chosen folder must be new, empty or a workspace already: the switch keeps
// what is there aside, and a folder of other things would be moved out of its place.
Result<fs::path> import_workspace(const AppState& state, const std::optional<std::string>& chosen) {
  if (!chosen) {
    auto places = world_places(state);
    if (places && places->workspace) return *places->workspace;
    return workspace::preferred_workspace_dir();
  }
  const fs::path folder = fs::path(*chosen).lexically_normal();
  if (!folder.is_absolute() || folder == folder.root_path()) {
    return fail(fmt::format("“{}”不能用作工作区。请选择一个完整路径的文件夹。", *chosen));
  }
  const fs::path home = state.store_path.parent_path();
  const fs::path user_home = platform::dirs::home_dir();
  // The data folder is refused in both directions, the user's home in one: with home /home/me,
  // /home/me and /home are refused, but /home/me/novel passes.
  if (is_within(home, folder) || is_within(folder, home) || (!user_home.empty() && is_within(user_home, folder))) {
    return fail(fmt::format("“{}”不能用作工作区：它包含或位于 Vantor 的数据文件夹或你的主文件夹。请选择一个单独的文件夹。",
                            folder.string()));
  }
  std::error_code error;
  if (fs::exists(folder, error) &&
      !(fs::is_directory(folder, error) &&
        (fs::is_empty(folder, error) || fs::is_directory(folder / "manuscripts", error)))) {
    return fail(fmt::format("“{}”里已经有别的文件。请选择一个空文件夹或新文件夹作为工作区。", folder.string()));
  }
  return folder;
}

// An import into a workspace of the user's choice: the restored settings name it.
Result<void> name_workspace(const fs::path& store_file, const fs::path& workspace) {
  auto text = platform::read_regular_file(store_file);
  if (!text) return fail(text.error());
  nlohmann::ordered_json store = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (store.is_discarded() || !store.is_object()) return fail("导入文件里的设置无法读取。请重新导出后再试。");
  // operator[] adds a missing key as null, so absent settings and settings of a wrong type both
  // become an empty object here.
  if (!store["settings"].is_object()) store["settings"] = nlohmann::ordered_json::object();
  store["settings"]["workspace_dir"] = workspace.string();
  std::ofstream out(store_file, std::ios::binary | std::ios::trunc);
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw.
  out << store.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (!out) return fail(last_io_error_text());
  return {};
}

}  // namespace

Result<Json> export_world(AppState& state, const ExportRequest& request) {
  const auto& path = request.path;
  if (!path) return fail("请先选择导出文件的位置。");
  const fs::path target = fs::path(*path).lexically_normal();
  if (!target.is_absolute() || !target.has_filename()) return fail(fmt::format("“{}”不是一个文件的完整路径。请重新选择导出位置。", *path));
  std::error_code error;
  if (!fs::is_directory(target.parent_path(), error)) {
    return fail(fmt::format("文件夹“{}”不存在。请重新选择导出位置。", target.parent_path().string()));
  }
  const bool include_secrets = request.include_secrets;
  const auto& passphrase = request.passphrase;
  if (include_secrets && !passphrase) return fail("导出密钥需要一个密码来加密它们。请设置密码后再导出。");

  const fs::path home = state.store_path.parent_path();
  const fs::path work = backup_folder(home) / fmt::format("export-{}", ::getpid());
  // Another run may have had the same pid, so leftovers go first. create_directories then resets
  // the error, and the check below speaks for the creation alone.
  fs::remove_all(work, error);
  fs::create_directories(work, error);
  if (error) return fail(fmt::format("无法准备导出（{}）。请确认数据文件夹可以写入。", io_error_text(error)));
  RemovedOnExit cleanup{work};
  auto staged = stage_world(state, work / "plain", {});
  if (!staged) return fail(staged.error());
  std::optional<ArchiveSecrets> secrets;
  if (include_secrets) {
    StagingOptions keyed;
    keyed.include_secrets = true;
    if (auto with_keys = stage_world(state, work / "keys", keyed); !with_keys) return fail(with_keys.error());
    secrets = ArchiveSecrets{work / "keys", key_files(work / "keys", work / "plain"), *passphrase};
  }
  auto bytes = write_world_archive(work / "plain", secrets, target);
  if (!bytes) return fail(bytes.error());
  return Json{{"path", target.string()}, {"bytes", *bytes}, {"format", "tar.zst"}};
}

Result<Json> import_world(AppState& state, const ImportRequest& request) {
  const auto& path = request.path;
  if (!path) return fail("请先选择要导入的文件。");
  const fs::path source = fs::path(*path).lexically_normal();
  if (!source.is_absolute()) return fail(fmt::format("“{}”不是一个文件的完整路径。请重新选择要导入的文件。", *path));
  auto workspace = import_workspace(state, request.workspace_folder);
  if (!workspace) return fail(workspace.error());
  const fs::path home = state.store_path.parent_path();
  const std::lock_guard lock(scratch_mutex());
  remove_unfinished_restores(home, std::nullopt);
  const fs::path scratch = home.parent_path() / fmt::format("{}.importing-{}", home.filename().string(), switch_stamp());
  // Declared after the lock and so destroyed before it: the folder goes while the mutex is still
  // held. This happens on success too, so what the switch needs must have left the scratch folder
  // by the time this function returns.
  RemovedOnExit cleanup{scratch};
  std::error_code error;
  // read_world_archive creates this folder itself and refuses one that exists.
  fs::remove_all(scratch, error);
  auto read = read_world_archive(source, request.passphrase, scratch);
  if (!read) return fail(read.error());
  auto copy = find_world_copy(scratch);
  if (!copy) return fail(copy.error());
  if (request.workspace_folder) {
    if (auto named = name_workspace(copy->root / "home" / "vantor-state.json", *workspace); !named) return fail(named.error());
  }
  if (auto prepared = prepare_world_switch(*copy, {home, *workspace}); !prepared) return fail(prepared.error());
  return Json{{"restartRequired", true}, {"counts", copy->manifest.value("counts", Json::object())}};
}

}  // namespace vantor::backup
