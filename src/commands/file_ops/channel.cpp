#include "commands/file_ops/channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/file_ops/file_kinds.h"
#include "commands/file_ops/paths.h"
#include "commands/file_ops/preview.h"
#include "helpers/desktop_io.h"
#include "platform/atomic_file.h"
#include "platform/dirs.h"
#include "platform/opener.h"
#include "record_io/payload_request.h"
#include "state/app_state.h"

namespace vantor {

VANTOR_RECORD(commands::file_ops::FileSourceRequest, "FileSourceRequest", defaulted("source", &R::source));

VANTOR_RECORD(commands::file_ops::SaveFileAsRequest, "SaveFileAsRequest",
    defaulted("source", &R::source), optional("defaultName", &R::default_name));

VANTOR_RECORD(commands::file_ops::SaveZipRequest, "SaveZipRequest",
    optional("defaultName", &R::default_name), optional("files", &R::files));

}  // namespace vantor

namespace vantor::commands::file_ops {

// An item of "files" is read as the page and older callers send it: an item that is no
// object, or a "source" that is no text, is the empty source (answered as an invalid
// path, naming what was sent); a "name" that is no text is none. Other keys pass over.
bool read_request_value(const Json& value, ZipItemRequest& out, std::string_view, std::string&) {
  out = ZipItemRequest{};
  if (!value.is_object()) return true;
  if (auto source = value.find("source"); source != value.end() && source->is_string()) {
    out.source = source->get<std::string>();
  }
  if (auto name = value.find("name"); name != value.end() && name->is_string()) out.name = name->get<std::string>();
  return true;
}

}  // namespace vantor::commands::file_ops

namespace vantor::commands::file_ops {

namespace fs = std::filesystem;

namespace {

Json declined_path(std::string error) { return Json{{"success", false}, {"error", std::move(error)}}; }

Json declined_item(std::string error, std::string source) {
  return Json{{"success", false}, {"error", std::move(error)}, {"source", std::move(source)}};
}

Json cancelled_dialog() { return Json{{"success", false}, {"canceled", true}}; }

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// The file name of a path when it is valid UTF-8.
std::optional<std::string> utf8_file_name(const fs::path& path) {
  auto name = last_path_component(path.native());
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  return std::string(*name);
}

bool has_zip_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension.size() > 1 && equals_ignore_ascii_case(std::string_view(extension).substr(1), "zip");
}

// The archive being written; discarded (nothing more written) unless it was closed.
class ZipArchiveWriter {
 public:
  explicit ZipArchiveWriter(zip_t* archive) : archive_(archive) {}
  ZipArchiveWriter(ZipArchiveWriter&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
  ZipArchiveWriter& operator=(ZipArchiveWriter&&) = delete;
  ~ZipArchiveWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  static Result<ZipArchiveWriter> open(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return fail(std::move(text));
    }
    return ZipArchiveWriter(archive);
  }

  // A deflated entry dated 1980-01-01 00:00:00 whose bytes libzip reads from the file
  // when the archive is written, one file at a time.
  Result<void> add_file(const std::string& name, const fs::path& file) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(file.c_str(), 0, -1, &error);
    if (source == nullptr) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return fail(std::move(text));
    }
    zip_error_fini(&error);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(zip_strerror(archive_));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    constexpr zip_uint16_t kDosDate1980January1 = (1 << 5) | 1;
    if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, entry, 0, kDosDate1980January1, 0) != 0) {
      return fail(zip_strerror(archive_));
    }
    return {};
  }

  Result<void> close() {
    if (zip_close(archive_) != 0) return fail(zip_strerror(archive_));
    archive_ = nullptr;
    return {};
  }

 private:
  zip_t* archive_;
};

// Copies the file through a temporary sibling renamed over the destination once the
// copy is whole and synced: a copy that fails halfway (a full disk) leaves the chosen
// path as it was, an older file there included, rather than a truncated one. The copy
// gets the mode of the file it replaces, else the source's.
Result<void> copy_file_whole(const fs::path& source, const fs::path& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(last_os_error());
  struct stat info {};
  if (::stat(destination.c_str(), &info) != 0 && ::fstat(in, &info) != 0) {
    std::string error = last_io_error_text();
    ::close(in);
    return fail(std::move(error));
  }
  auto writer = platform::AtomicFileWriter::open(destination, platform::Durability::synced, 0644);
  if (!writer) {
    ::close(in);
    return fail(std::move(writer.error()));
  }
  std::vector<char> block(1 << 16);
  Result<void> copied;
  while (copied) {
    const ssize_t count = ::read(in, block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) copied = fail(last_os_error());
    if (count <= 0) break;
    copied = writer->write(std::string_view(block.data(), static_cast<std::size_t>(count)));
  }
  ::close(in);
  if (!copied) return copied;
  if (auto mode = writer->set_permissions(info.st_mode & 07777); !mode) return mode;
  return writer->commit();
}

// Opens the file for reading, so an unreadable item fails with the system's words
// before the archive is written.
Result<void> check_readable(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  ::close(fd);
  return {};
}

// A path text of the page, trimmed; the empty text (an invalid path) when blank.
std::string source_text(const std::string& source) { return std::string(trim_text(source)); }

bool is_regular_file_path(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

void append_code_point(std::string& out, std::string_view text, std::size_t at, std::size_t length) {
  out.append(text.substr(at, length));
}

bool is_refused_name_char(std::string_view text, std::size_t at, std::size_t length) {
  const auto first = static_cast<unsigned char>(text[at]);
  if (length == 1) {
    if (first <= 0x1F || first == 0x7F) return true;
    return std::string_view("\"*/:<>?\\|").find(static_cast<char>(first)) != std::string_view::npos;
  }
  // U+0080 to U+009F are C2 80 to C2 9F.
  if (length == 2 && first == 0xC2) {
    const auto second = static_cast<unsigned char>(text[at + 1]);
    return second >= 0x80 && second <= 0x9F;
  }
  return false;
}

std::string_view trim_dots(std::string_view text) {
  const std::size_t first = text.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of('.');
  return text.substr(first, last - first + 1);
}

}  // namespace

SaveFileChooser native_save_file_chooser() {
  return [](std::string_view prompt, std::string_view default_name, const std::optional<std::string>& default_folder) {
    return pick_save_file_native(prompt, default_name, default_folder);
  };
}

std::string sanitize_zip_entry_name(std::string_view name, std::string_view fallback) {
  std::string_view kept = trim_text(name);
  if (auto last = last_path_component(kept); last && is_valid_utf8(*last)) kept = *last;
  std::string cleaned;
  cleaned.reserve(kept.size());
  for (std::size_t at = 0; at < kept.size();) {
    const std::size_t length = std::max<std::size_t>(1, utf8_char_length(kept, at));
    if (is_refused_name_char(kept, at, length)) {
      cleaned += '_';
    } else {
      append_code_point(cleaned, kept, at, length);
    }
    at += length;
  }
  std::string_view result = trim_text(trim_dots(cleaned));
  if (result.empty()) return std::string(fallback);
  return std::string(result);
}

std::string unique_zip_entry_name(const std::string& name, std::set<std::string>& used) {
  if (used.insert(name).second) return name;
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  for (std::size_t n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + extension;
    if (used.insert(candidate).second) return candidate;
  }
}

Result<Json> save_file_as(const WorkspaceHost& host, const SaveFileAsRequest& request, const SaveFileChooser& choose) {
  auto source = resolve_file_action_path(host, source_text(request.source));
  if (!source) return declined_path(source.error().message());
  const std::string default_name = normalize_optional_string(request.default_name)
                                       .value_or(utf8_file_name(*source).value_or("generated-asset"));
  std::optional<std::string> folder;
  if (source->has_parent_path()) folder = source->parent_path().string();

  auto chosen = choose("选择保存位置", default_name, folder);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return cancelled_dialog();
  const fs::path destination(**chosen);
  if (same_file(*source, destination)) return declined_path(std::string(kSaveOntoSource));

  if (auto copied = copy_file_whole(*source, destination); !copied) return fail(copied.error());
  return Json{{"success", true}, {"path", destination.string()}};
}

Result<Json> save_files_as_zip(const WorkspaceHost& host, const SaveZipRequest& request, const SaveFileChooser& choose,
                               const std::optional<fs::path>& downloads_folder) {
  const std::string archive_name = normalize_optional_string(request.default_name).value_or("assets.zip");
  if (!request.files) return fail("file:save-zip requires files");
  const std::vector<ZipItemRequest>& files = *request.files;
  if (files.empty()) return declined_path("没有可下载的文件");

  std::optional<std::string> folder;
  if (downloads_folder && !downloads_folder->empty()) folder = downloads_folder->string();
  auto chosen = choose("选择压缩包保存位置", archive_name, folder);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return cancelled_dialog();
  fs::path destination(**chosen);
  if (!has_zip_extension(destination)) destination.replace_extension("zip");

  // Creating the archive empties its destination, so an item that is that very file is
  // refused before anything is touched.
  for (const ZipItemRequest& item : files) {
    auto resolved = resolve_file_action_path(host, item.source);
    if (resolved && same_file(*resolved, destination)) return declined_item(std::string(kSaveOntoSource), item.source);
  }

  // libzip writes the archive beside the destination and renames it there when it is
  // closed: a save that fails on the way leaves the destination as it was.
  auto archive = ZipArchiveWriter::open(destination);
  if (!archive) return fail(archive.error());

  std::set<std::string> used_names;
  std::size_t position = 0;
  for (const ZipItemRequest& item : files) {
    ++position;
    auto resolved = resolve_file_action_path(host, item.source);
    if (!resolved) return declined_item(resolved.error().message(), item.source);
    if (!is_regular_file_path(*resolved)) return declined_item("只能下载文件", item.source);
    const std::string fallback = "image-" + std::to_string(position) + ".png";
    const std::string candidate = item.name && !is_blank(*item.name)
                                      ? *item.name
                                      : utf8_file_name(*resolved).value_or(fallback);
    const std::string entry_name = unique_zip_entry_name(sanitize_zip_entry_name(candidate, fallback), used_names);
    if (auto readable = check_readable(*resolved); !readable) return fail(readable.error());
    if (auto added = archive->add_file(entry_name, *resolved); !added) return fail(added.error());
  }
  if (auto closed = archive->close(); !closed) return fail(closed.error());
  return Json{{"success", true}, {"path", destination.string()}, {"count", position}};
}

Result<Json> copy_image_file(const WorkspaceHost& host, const FileSourceRequest& request) {
  auto source = resolve_file_action_path(host, source_text(request.source));
  if (!source) return declined_path(source.error().message());
  if (auto copied = helpers::copy_image_to_clipboard(*source); !copied) return fail(copied.error());
  return Json{{"success", true}};
}

Result<Json> show_file_in_folder(const WorkspaceHost& host, const FileSourceRequest& request) {
  auto source = resolve_file_action_path(host, source_text(request.source));
  if (!source) return declined_path(source.error().message());
  fs::path target = *source;
  if (is_regular_file_path(target) && target.has_parent_path()) target = target.parent_path();
  if (auto opened = platform::opener::open_with_default_application(target.string()); !opened) {
    return fail(opened.error());
  }
  return Json{{"success", true}};
}

Json preview_resolve_value(const WorkspaceHost& host, const FileSourceRequest& request, bool workspace_only) {
  auto target = resolve_preview_target(host, source_text(request.source), workspace_only);
  if (!target) return declined_path(target.error().message());
  return std::move(*target);
}

ChannelOutcome handle_file_ops_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  // Each channel reads its request once, before any dialog, copy or lookup, its texts as
  // the payload accessors read them (another kind is missing); a request it cannot read
  // is the channel's error.
  const auto served = [&]<class Request>(std::type_identity<Request>, auto operation) {
    auto request = record_io::read_payload_request<Request>(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(operation(*request));
  };
  if (channel == "file:save-as") {
    return served(std::type_identity<SaveFileAsRequest>{}, [&](const SaveFileAsRequest& request) {
      return save_file_as(state, request, native_save_file_chooser());
    });
  }
  if (channel == "file:save-zip") {
    return served(std::type_identity<SaveZipRequest>{}, [&](const SaveZipRequest& request) {
      return save_files_as_zip(state, request, native_save_file_chooser(), platform::dirs::downloads_dir());
    });
  }
  if (channel == "file:copy-image") {
    return served(std::type_identity<FileSourceRequest>{}, [&](const FileSourceRequest& request) { return copy_image_file(state, request); });
  }
  if (channel == "file:show-in-folder") {
    return served(std::type_identity<FileSourceRequest>{},
                  [&](const FileSourceRequest& request) { return show_file_in_folder(state, request); });
  }
  if (channel == "file:preview-resolve") {
    auto request = record_io::read_payload_request<FileSourceRequest>(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    // The preview reads any small text file; the agent and outside programs only get
    // those of the workspace.
    const bool workspace_only = call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener;
    return ChannelOutcome::value(preview_resolve_value(state, *request, workspace_only));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::file_ops
