/*
 * Writes a post's exported pages to disk, as a ZIP archive, a single image or the package's card
 * preview, and lets the user pick where the archive goes. The bytes arrive as base64 text in the
 * payload. Archive and image exports take a path from the caller, so it is checked against the
 * caller's ExportWriteReach before any folder is made; the card preview's path is derived from the
 * package instead. Folders are made just before the write and taken back when the write fails. The
 * channels at the end only read the payload and choose the reach.
 */
#include "manuscripts/richpost_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "base/base64.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/desktop_io.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/export_paths.h"
#include "platform/atomic_file.h"
#include "platform/dirs.h"
#include "state/app_state.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::manuscripts {

// Only the outer kind is checked here. The entries are looked at one by one in
// write_archive_entries, whose errors name the entry by its number.
bool read_request_value(const Json& value, RichpostArchiveEntries& out, std::string_view path, std::string& error) {
  if (!value.is_array()) {
    error = record_io::request_wrong_type(path, "列表");
    return false;
  }
  out.value = value;
  return true;
}

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::RichpostExportPickRequest, "RichpostExportPickRequest",
    optional("filePath", &R::file_path));

VANTOR_RECORD(manuscripts::RichpostArchiveRequest, "RichpostArchiveRequest",
    optional("outputPath", &R::output_path), optional("entries", &R::entries));

VANTOR_RECORD(manuscripts::RichpostImageRequest, "RichpostImageRequest",
    optional("outputPath", &R::output_path), optional("dataBase64", &R::data_base64));

VANTOR_RECORD(manuscripts::RichpostCardPreviewRequest, "RichpostCardPreviewRequest",
    optional("filePath", &R::file_path), optional("dataBase64", &R::data_base64));

}  // namespace vantor

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCardPreviewNotAPackage = "Not a manuscript package";

// Exported files are the user's own documents: readable by others like any file they
// save, not private like the store.
constexpr unsigned kExportFileMode = 0644;

// A file path may hold bytes that are not UTF-8, and the JSON library throws when it serializes
// such a string, so paths are converted before they go into an answer.
std::string export_path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The folders made to hold an export, taken back when the export fails, so a refused
// export (a full disk) leaves no empty folder where the user looks.
class ExportParentFolders {
 public:
  static Result<ExportParentFolders> make(const fs::path& file) {
    ExportParentFolders made;
    made.parent_ = file.parent_path();
    // A bare file name has no parent folder, so there is nothing to make or to take back.
    if (made.parent_.empty()) return made;
    std::error_code error;
    // Climbs from the file's folder to the first one that exists, so outermost_ ends as the
    // highest missing folder. For /a/b/c/x.zip with only /a present, parent_ is /a/b/c and
    // outermost_ is /a/b. This has to run before create_directories, after which nothing would be
    // missing.
    for (fs::path at = made.parent_; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
      made.outermost_ = at;
      // The root is its own parent; without this test a root reported as missing would keep the
      // loop running.
      if (at == at.parent_path()) break;
    }
    fs::create_directories(made.parent_, error);
    if (error) {
      made.take_back();
      return fail(os_error(error));
    }
    return made;
  }

  // Removes the folders made, innermost first; one that holds anything stays.
  void take_back() const {
    if (outermost_.empty()) return;
    std::error_code ignored;
    // The folder is removed before it is compared with outermost_, so the outermost one goes too
    // and the walk ends there: folders that existed before the export are not reached. A folder
    // that cannot be removed ends the walk as well.
    for (fs::path at = parent_; fs::remove(at, ignored) && at != outermost_; at = at.parent_path()) {
    }
  }

 private:
  fs::path parent_;
  fs::path outermost_;  // empty when every folder was there already
};

// Replaces the file whole, so a crash never leaves half an image where an older one was;
// synced before the export is answered.
Result<void> write_export_file(const fs::path& target, std::string_view bytes) {
  // The target is replaced at commit(); the early returns before it leave without committing.
  auto writer = platform::AtomicFileWriter::open(target, platform::Durability::synced, kExportFileMode);
  if (!writer) return fail(std::move(writer.error()));
  if (auto written = writer->write(bytes); !written) return written;
  return writer->commit();
}

// An entry name that a careless unzip tool would place outside its target folder.
bool is_unsafe_entry_name(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  std::size_t start = 0;
  // Cuts the name at both kinds of separator and compares whole parts: "a/../b" and "a\..\b" are
  // refused, while "a..b" passes. A trailing separator leaves an empty last part, which is
  // harmless to compare.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A ZIP archive written at close; libzip reads the entry bytes only then, so they are
// kept here until the archive is closed.
class ExportArchive {
 public:
  static Result<ExportArchive> create(const fs::path& path) {
    int code = 0;
    // ZIP_TRUNCATE disregards what an existing file at this path holds, so the archive starts
    // without entries. Nothing is written until zip_close.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      // The text belongs to the error object, so it is copied before zip_error_fini frees it.
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return fail(std::move(text));
    }
    return ExportArchive(archive, path);
  }
  // Leaves the other archive without a handle, so its destructor closes nothing. Moving the list
  // keeps its nodes where they are, so sources already pointing into the buffers stay valid.
  ExportArchive(ExportArchive&& other) noexcept
      : archive_(std::exchange(other.archive_, nullptr)),
        path_(std::move(other.path_)),
        buffers_(std::move(other.buffers_)) {}
  ExportArchive& operator=(ExportArchive&&) = delete;
  // An archive still open here is written out, not discarded, and its error is lost. A caller that
  // needs the outcome calls close() first, which turns this call into a no-op.
  ~ExportArchive() { (void)close(); }

  // A deflated regular file (rw-r--r--) dated 1980-01-01 00:00:00, so the same pages
  // always give the same archive.
  Result<void> add(const std::string& name, std::string bytes) {
    // The bytes are stored first and the source points at the stored copy. The last argument 0
    // tells libzip not to free them, since the list owns them.
    buffers_.push_back(std::move(bytes));
    const std::string& kept = buffers_.back();
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (source == nullptr) return fail(zip_strerror(archive_));
    // A successful add hands the source over to the archive; after a failed one it is still ours
    // and is freed below. ZIP_FL_OVERWRITE is not given, so a second entry with the same name is
    // an error.
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(zip_strerror(archive_));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day below it:
    // 0, 1 and 1 give 33. The time 0 is midnight.
    constexpr zip_uint16_t kDosDate1980January1 = (1 << 5) | 1;
    constexpr zip_uint32_t kRegularFileRwRR = 0100644;
    // Unix attributes keep the file mode in their upper 16 bits, hence the shift. It is done on an
    // unsigned 32-bit value, where 0100644 moved up by 16 still fits.
    if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, entry, 0, kDosDate1980January1, 0) != 0 ||
        zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX, kRegularFileRwRR << 16) != 0) {
      return fail(zip_strerror(archive_));
    }
    return {};
  }

  // Writes the archive with the entries added so far.
  Result<void> close() {
    if (archive_ == nullptr) return {};
    // The handle is cleared before zip_close, so whatever the outcome, a later close() or the
    // destructor does not use it again.
    zip_t* archive = std::exchange(archive_, nullptr);
    if (zip_close(archive) != 0) {
      // A failed zip_close leaves the archive open. Its error text is copied first, because
      // zip_discard frees the archive that owns it.
      std::string text = zip_strerror(archive);
      zip_discard(archive);
      return fail(std::move(text));
    }
    // libzip writes the archive beside its place and renames it there; the bytes and
    // the new name are synced before the export is answered.
    return sync_closed_archive();
  }

 private:
  ExportArchive(zip_t* archive, fs::path path) : archive_(archive), path_(std::move(path)) {}

  Result<void> sync_closed_archive() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(last_os_error());
    const bool synced = ::fsync(fd) == 0;
    // errno is read here, before ::close can change it.
    Result<void> outcome = synced ? Result<void>{} : Result<void>(fail(last_os_error()));
    ::close(fd);
    if (!outcome) return outcome;
    // The folder is synced as well, since the rename is a change to the folder and not to the
    // file. A bare file name lies in the current folder.
    return platform::sync_folder(path_.has_parent_path() ? path_.parent_path() : fs::path("."));
  }

  zip_t* archive_;
  fs::path path_;
  // A list, because adding to it never moves the strings already there. In a vector, growth would
  // move short strings, whose bytes lie inside the string object, and leave libzip with dangling
  // pointers.
  std::list<std::string> buffers_;
};

// The trimmed text of an entry member, when there is one.
std::optional<std::string> archive_entry_text(const Json& entry, std::string_view key) {
  const Json* value = json_member(&entry, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view trimmed = trim_text(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Stops at the first entry that fails; those before it have already been added to the archive.
// Entries are numbered from 1 in the messages.
Result<void> write_archive_entries(ExportArchive& archive, const Json& entries) {
  std::size_t number = 0;
  for (const Json& entry : entries) {
    ++number;
    auto name = archive_entry_text(entry, "name");
    if (!name) return fail(fmt::format("第 {} 个导出文件缺少 name", number));
    auto data = archive_entry_text(entry, "dataBase64");
    if (!data) return fail(fmt::format("第 {} 个导出文件缺少 dataBase64", number));
    if (is_unsafe_entry_name(*name)) return fail(fmt::format("第 {} 个导出文件的 name 不能是绝对路径或含有 ..", number));
    auto bytes = decode_base64_padded_or_unpadded(*data);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto added = archive.add(*name, std::move(*bytes)); !added) return added;
  }
  return {};
}

// The file's modification time in epoch milliseconds, or null when it cannot be read or
// lies before 1970.
Json modification_time_ms(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return nullptr;
  // Whole seconds and the nanosecond part are converted separately: 5 s and 250,000,000 ns give
  // 5250. The cast comes before the multiplication, so that it is done in 64 bits.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

// The package whose "exports" folder holds the target: the nearest folder above it that
// has an "exports" folder on the way down to the target and is a manuscript package
// inside the manuscripts folder. Empty when there is none.
fs::path package_exporting_to(AppState& state, const fs::path& target) {
  auto manuscripts = workspace::manuscripts_root(state);
  if (!manuscripts) return {};
  const std::optional<fs::path> real_manuscripts = workspace::resolve_path_physically(*manuscripts);
  if (!real_manuscripts) return {};
  const fs::path folder = target.parent_path().lexically_normal();
  // For /m/post/exports/set/1.png the walk starts at /m/post/exports/set, goes up to
  // /m/post/exports and tests /m/post. It ends at the root, which has no relative part. An
  // "exports" folder whose parent does not qualify is passed over and the climb goes on.
  for (fs::path exports = folder; exports.has_relative_path(); exports = exports.parent_path()) {
    if (exports.filename() != "exports") continue;
    const fs::path package = exports.parent_path();
    if (!helpers::is_manuscript_package_path(package)) continue;
    const std::optional<fs::path> real_package = workspace::resolve_path_physically(package);
    // Both sides are compared by their physical paths, so a package that is a link leading out of
    // the manuscripts folder does not count. The path returned is the one as written, not the
    // resolved one.
    if (real_package && workspace::path_is_within(*real_package, *real_manuscripts)) return package;
  }
  return {};
}

// The package is worked out from the target itself, as these requests name no package. It may be
// empty, and the check for the given reach then receives it so.
Result<fs::path> checked_write_target(AppState& state, const fs::path& target, ExportWriteReach reach) {
  const fs::path package = package_exporting_to(state, target);
  if (reach == ExportWriteReach::user) return checked_export_output_path(package, target.string());
  return checked_package_export_output_path(package, target.string());
}

}  // namespace

Result<Json> pick_richpost_export_path(AppState& state, const RichpostExportPickRequest& request) {
  auto folder = helpers::resolve_manuscript_path(state, text_or(request.file_path));
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal(kCardPreviewNotAPackage);
  if (helpers::get_package_kind_from_manifest(*folder) != "post") {
    return refusal("Only richpost packages support image export");
  }

  fs::path dialog_folder = platform::dirs::downloads_dir();
  // Without a known download folder the dialog starts inside the package.
  if (dialog_folder.empty()) dialog_folder = *folder / "exports" / "xiaohongshu";
  fs::create_directories(dialog_folder, error);  // the dialog still opens without it

  const std::string name = folder->lexically_normal().filename().string();
  const std::string stem = name.empty() || !is_valid_utf8(name) ? std::string("vantor-richpost")
                                                                 : helpers::slug_from_relative_path(name);
  const std::string proposed = fmt::format("{}-{}.zip", stem, now_ms());

  auto chosen = pick_save_file_native("选择导出压缩包位置", proposed, dialog_folder.string());
  // Two outcomes are kept apart: a dialog that failed is an error, while one the user closed
  // without choosing is a success with "canceled" set.
  if (!chosen) return fail(std::move(chosen.error()));
  if (!*chosen) return Json{{"canceled", true}, {"success", true}};
  const fs::path picked = ensure_export_extension(fs::path(**chosen), "zip");
  // Remembered after the extension is settled, so it is the same path that the answer carries.
  remember_picked_export_path(picked);
  return Json{{"canceled", false}, {"path", export_path_text(picked)}, {"success", true}};
}

Result<Json> save_richpost_export_archive(AppState& state, const RichpostArchiveRequest& request,
                                          ExportWriteReach reach) {
  const auto output_path = normalize_optional_string(request.output_path);
  if (!output_path) return refusal("outputPath is required");
  // The list must exist and hold something, so the archive is never begun for an empty request.
  if (!request.entries || request.entries->value.empty()) return refusal("entries is required");
  const Json& entries = request.entries->value;

  // Settled before the check, so the path that is checked already ends as the written file will.
  const fs::path target = ensure_export_extension(fs::path(*output_path), "zip");
  auto checked = checked_write_target(state, target, reach);
  if (!checked) return fail(std::move(checked.error()));
  auto folders = ExportParentFolders::make(*checked);
  if (!folders) return fail(std::move(folders.error()));

  auto archive = ExportArchive::create(*checked);
  if (!archive) {
    folders->take_back();
    return fail(std::move(archive.error()));
  }
  // A failing entry ends the export; the entries before it are still written out.
  auto written = write_archive_entries(*archive, entries);
  // Closed even when an entry failed, and before either error is returned. When the first entry
  // fails the archive is empty and libzip writes no file for it, so syncing fails and the folders
  // are taken back; `written` is tested first below, so the caller still gets the entry's error.
  auto closed = archive->close();
  if (!closed) folders->take_back();
  if (!written) return fail(std::move(written.error()));
  if (!closed) return fail(std::move(closed.error()));
  return Json{{"entryCount", entries.size()}, {"path", export_path_text(target)}, {"success", true}};
}

Result<Json> save_richpost_export_image(AppState& state, const RichpostImageRequest& request,
                                        ExportWriteReach reach) {
  const auto output_path = normalize_optional_string(request.output_path);
  if (!output_path) return refusal("outputPath is required");
  const auto data = normalize_optional_string(request.data_base64);
  if (!data) return refusal("dataBase64 is required");

  // Decoded before the path is checked and folders are made, so bad base64 changes nothing on
  // disk.
  auto bytes = decode_base64_padded_or_unpadded(*data);
  if (!bytes) return fail(std::move(bytes.error()));
  auto checked = checked_write_target(state, fs::path(*output_path), reach);
  if (!checked) return fail(std::move(checked.error()));
  auto folders = ExportParentFolders::make(*checked);
  if (!folders) return fail(std::move(folders.error()));
  if (auto written = write_export_file(*checked, *bytes); !written) {
    folders->take_back();
    return fail(std::move(written.error()));
  }
  return Json{{"path", export_path_text(fs::path(*output_path))}, {"success", true}};
}

Result<Json> save_richpost_card_preview(AppState& state, const RichpostCardPreviewRequest& request) {
  const auto file_path = normalize_optional_string(request.file_path);
  if (!file_path) return refusal("filePath is required");
  const auto data = normalize_optional_string(request.data_base64);
  if (!data) return refusal("dataBase64 is required");

  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal(kCardPreviewNotAPackage);
  auto bytes = decode_base64_padded_or_unpadded(*data);
  if (!bytes) return fail(std::move(bytes.error()));

  // The target comes from the resolved package folder and not from the caller, so no
  // ExportWriteReach applies.
  const fs::path target = helpers::package_richpost_card_preview_image_path(*folder);
  auto folders = ExportParentFolders::make(target);
  if (!folders) return fail(std::move(folders.error()));
  if (auto written = write_export_file(target, *bytes); !written) {
    folders->take_back();
    return fail(std::move(written.error()));
  }
  // The modification time is read back from the file just written, and is null if that fails,
  // without failing the save.
  return Json{{"fileUrl", helpers::file_url_for_path(target)},
              {"path", export_path_text(target)},
              {"success", true},
              {"updatedAt", modification_time_ms(target)}};
}

// ---- The channels ----------------------------------------------------------------

Result<Json> pick_richpost_export_path(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostExportPickRequest>(
      payload, [&](const auto& request) { return pick_richpost_export_path(state, request); });
}

Result<Json> save_richpost_export_archive(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostArchiveRequest>(payload, [&](const auto& request) {
    return save_richpost_export_archive(state, request, ExportWriteReach::user);
  });
}

Result<Json> save_richpost_export_image(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostImageRequest>(payload, [&](const auto& request) {
    return save_richpost_export_image(state, request, ExportWriteReach::user);
  });
}

// The same export with the narrower reach: the target goes through
// checked_package_export_output_path with the package found above it.
Result<Json> save_workspace_richpost_export_archive(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostArchiveRequest>(payload, [&](const auto& request) {
    return save_richpost_export_archive(state, request, ExportWriteReach::package_exports);
  });
}

Result<Json> save_workspace_richpost_export_image(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostImageRequest>(payload, [&](const auto& request) {
    return save_richpost_export_image(state, request, ExportWriteReach::package_exports);
  });
}

Result<Json> save_richpost_card_preview(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostCardPreviewRequest>(
      payload, [&](const auto& request) { return save_richpost_card_preview(state, request); });
}

}  // namespace vantor::manuscripts
