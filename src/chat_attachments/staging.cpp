/*
 * Turns a local file into a chat attachment value and, where needed, places a copy of it in the
 * workspace's staging folder. Creation prunes stale pending records, refuses anything but a
 * regular file, then branches on the guessed kind: images, audio and video keep their own path,
 * other kinds go through staging. Each successful branch registers its value as pending before
 * returning it. Staging claims a new stamped name, copies through the descriptor that claimed it,
 * and removes the target when the copy or its close fails.
 */
#include "chat_attachments/staging.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "chat_attachments/attachment_value.h"
#include "chat_attachments/registry.h"
#include "diagnostics/debug_trace.h"
#include "knowledge/chat_attachment_import.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::chat_attachments {

namespace fs = std::filesystem;

namespace {

// Attempts at a free stamped name before giving up; each takes a new millisecond value.
constexpr int kStampedNameAttempts = 64;

// Owns one descriptor and closes it on scope exit. Copying is deleted because two owners would
// close the same number twice. A negative value is accepted and means there is nothing to close,
// so the result of a failed open can be wrapped first and tested with get() afterwards.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports a failed close (a late write error).
  bool close_checked() {
    const int fd = fd_;
    // Cleared before the close, whatever its outcome, so that the destructor can't close the
    // number a second time after the system may have given it to another file.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The descriptor is a plain int with no destructor behind it: whoever receives this value must
// close it or hand it to a FileDescriptor.
struct StampedFile {
  fs::path path;
  int fd = -1;
};

// Claims the name by creating it: O_EXCL makes the test for existence and the creation one step,
// so two writers can't both get the same file. A taken name leads to another stamp; any other
// error ends the loop at once, since a new name would not cure a missing folder or a full disk.
// The process umask may still narrow `mode`.
Result<StampedFile> open_stamped_file_exclusively(const fs::path& folder, std::string_view name, unsigned mode) {
  for (int attempt = 0; attempt < kStampedNameAttempts; ++attempt) {
    const fs::path candidate = folder / fmt::format("{}-{}", unique_ms(), name);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return StampedFile{candidate, fd};
    if (errno != EEXIST) return fail(last_os_error());
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

// Copies the whole source into the open, empty target: a reflink where the file system
// shares blocks copy-on-write, else a byte copy. Never a hard link.
bool copy_file_contents(const fs::path& source, int target_fd) {
  // Returning false leaves the reason in errno, which the caller turns into text.
  FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return false;
  // A refused clone, for instance across two file systems, is no failure: the target is still
  // empty and at offset 0, so the byte copy below starts from a clean state.
  if (::ioctl(target_fd, FICLONE, input.get()) == 0) return true;
  std::vector<char> block(1 << 16);
  while (true) {
    const ssize_t count = ::read(input.get(), block.data(), block.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) return true;
    ssize_t written = 0;
    // write may take fewer bytes than asked. If 65536 were read and 40000 written, the next round
    // sends the remaining 25536 from offset 40000.
    while (written < count) {
      const ssize_t step = ::write(target_fd, block.data() + written, static_cast<std::size_t>(count - written));
      if (step < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      written += step;
    }
  }
}

// The rest of `path` below `root` when `path` begins with all of root's components
// ("/" separated, backslashes turned into "/"); absent otherwise. Nothing is resolved.
std::optional<std::string> path_below_root(const fs::path& root, const fs::path& path) {
  auto part = path.begin();
  for (const fs::path& root_part : root) {
    // A root written with a trailing slash ends in an empty component, which would otherwise match
    // nothing in `path`.
    if (root_part.empty()) continue;
    while (part != path.end() && part->empty()) ++part;
    if (part == path.end() || *part != root_part) return std::nullopt;
    ++part;
  }
  std::string rest;
  for (; part != path.end(); ++part) {
    if (part->empty()) continue;
    if (!rest.empty()) rest += '/';
    rest += part->string();
  }
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return rest;
}

// The result becomes part of a path that is handed on as text, so a name that isn't valid UTF-8 is
// replaced as a whole by "attachment" instead of being repaired.
std::string source_file_name_for_staging(const fs::path& source) {
  const std::string name = source.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "attachment";
  return sanitize_chat_attachment_name(name);
}

}  // namespace

std::string chat_attachment_too_large_error() {
  // The number is derived from the limit: 536870912 / 1048576 = 512.
  return fmt::format("文件超过 {} MB，当前无法稳定暂存给 AI 工具处理。", kChatAttachmentStagingLimitBytes / (1024 * 1024));
}

// For example " a/b?.txt " becomes "a_b_.txt". Replacing the separators keeps the result a single
// path component, which joining it to a folder relies on.
std::string sanitize_chat_attachment_name(std::string_view name) {
  std::string cleaned(trim_text(name));
  for (char& c : cleaned) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  std::string result(trim_text(cleaned));
  if (result.empty()) return "attachment";
  return result;
}

bool attachment_can_use_original_media_path(std::string_view kind) { return kind == "audio" || kind == "video"; }

// Closes the descriptor straight away and leaves the empty file behind as a reservation of the
// name; the caller opens it again by path to fill it.
Result<fs::path> create_stamped_file_exclusively(const fs::path& folder, std::string_view name, unsigned mode) {
  Result<StampedFile> file = open_stamped_file_exclusively(folder, name, mode);
  if (!file) return fail(file.error());
  ::close(file->fd);
  return file->path;
}

std::string chat_attachment_staging_failure(std::string_view failure) {
  if (failure.empty()) return kChatAttachmentStagingFailedError;
  return std::string(kChatAttachmentStagingFailedError) + "（" + std::string(failure) + "）";
}

std::optional<StagedChatAttachment> stage_chat_attachment_for_workspace(AppState& state, const fs::path& source,
                                                                        std::uint64_t size, std::string* failure) {
  auto failed = [&](std::string why) -> std::optional<StagedChatAttachment> {
    if (failure != nullptr) *failure = std::move(why);
    return std::nullopt;
  };
  // These two refusals and a missing workspace leave `failure` untouched. The caller finds the
  // size cases by testing the size again, and the missing workspace ends up as the general text
  // without a reason.
  if (size == 0 || size > kChatAttachmentStagingLimitBytes) return std::nullopt;
  Result<fs::path> workspace = workspace::workspace_root(state);
  if (!workspace) return std::nullopt;
  // The workspace root itself yields an empty remainder and so doesn't count as a file inside it.
  if (std::optional<std::string> relative = path_below_root(*workspace, source);
      relative && !trim_text(*relative).empty()) {
    return StagedChatAttachment{source, *relative};
  }
  const fs::path folder = *workspace / ".vantor" / "chat-attachments";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failed(io_error_text(error));
  Result<StampedFile> target = open_stamped_file_exclusively(folder, source_file_name_for_staging(source), 0644);
  if (!target) return failed(target.error().message());
  FileDescriptor output(target->fd);
  bool copied = copy_file_contents(source, output.get());
  // errno must be read here, before the close below can overwrite it.
  std::string why = copied ? std::string() : last_io_error_text();
  // The close comes first in the condition so that it runs after a failed copy too; its own error
  // is reported only when the copy had succeeded, which keeps the earlier cause.
  if (!output.close_checked() && copied) {
    copied = false;
    why = last_io_error_text();
  }
  if (!copied) {
    // The half-written file must not stay under a name that looks staged. The outcome of the
    // removal is ignored, as `why` already holds the error worth reporting.
    fs::remove(target->path, error);
    return failed(std::move(why));
  }
  std::optional<std::string> relative = path_below_root(*workspace, target->path);
  return StagedChatAttachment{target->path, relative.value_or("")};
}

Result<Json> create_chat_attachment_for_path(const state::AppHandle& app, AppState& state, const fs::path& path) {
  prune_stale_pending_chat_attachments(state, now_ms());
  std::error_code error;
  // With the error_code overload a missing or unreadable path gives false instead of throwing, so
  // it gets the same refusal as a folder.
  if (!fs::is_regular_file(path, error)) return fail("不是可发送的文件: " + path.string());
  const std::uintmax_t length = fs::file_size(path, error);
  if (error) return fail(os_error(error));
  const std::uint64_t size = length;
  const std::string kind = workspace::guess_mime_and_kind(path).kind;

  if (kind == "image") {
    Json value = lightweight_image_attachment_value_for_path(path, size);
    // Registered before the import is posted, so the pending record doesn't depend on how the
    // background work ends.
    register_pending_chat_attachment(state, value);
    spawn_chat_attachment_image_import(app, path);
    return value;
  }
  if (attachment_can_use_original_media_path(kind)) {
    Json value = chat_attachment_value_for_path(app, state, path, path, size, std::nullopt, nullptr);
    register_pending_chat_attachment(state, value);
    return value;
  }
  std::string why;
  std::optional<StagedChatAttachment> staged = stage_chat_attachment_for_workspace(state, path, size, &why);
  if (!staged) {
    // Size is checked before the general text because staging gives no reason for these cases.
    if (size == 0) return fail(kChatAttachmentEmptyError);
    if (size > kChatAttachmentStagingLimitBytes) return fail(chat_attachment_too_large_error());
    return fail(chat_attachment_staging_failure(why));
  }
  Json value = chat_attachment_value_for_path(app, state, path, staged->absolute_path, size,
                                              staged->workspace_relative_path, nullptr);
  register_pending_chat_attachment(state, value);
  return value;
}

void spawn_chat_attachment_image_import(const state::AppHandle& app, const fs::path& path) {
  std::shared_ptr<const state::ManagedAppHandle> owned;
  if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) {
    // The task may run after the caller's `app` reference has ended, so it gets a handle of its
    // own, built from the shell and the shared state; `path` is captured by value for the same
    // reason. Any other kind of handle leaves `owned` null.
    owned = std::make_shared<state::ManagedAppHandle>(managed->shell(), managed->shared_state());
  }
  base::post_blocking([owned, path] {
    if (!owned) {
      // Without a handle there is no state to trace through, hence the global trace.
      append_debug_trace_global("[chat-attachment] background image import failed path=" +
                                utf8_lossy(path.string()) + " error=application state is not available");
      return;
    }
    AppState& state = owned->state();
    Result<store::MediaAssetRecord> imported = knowledge::import_chat_attachment_image(owned.get(), state, path);
    if (!imported) {
      append_debug_trace_state(state, "[chat-attachment] background image import failed path=" +
                                          utf8_lossy(path.string()) + " error=" + imported.error().message());
    }
  });
}

}  // namespace vantor::chat_attachments
