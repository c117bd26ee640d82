/*
 * Turns the sample path of a clone request into bytes ready for upload. The path is resolved to a
 * file first; its extension then decides whether the file is read as it is, converted by ffmpeg,
 * or refused, and both accepted ways end in the same whole-file read. A converted file sits in a
 * temporary folder owned by a local variable of the preparing function, so its bytes have to be in
 * memory before that function returns. Failures travel as Result values, and the first one ends
 * the preparation.
 */
#include "voice_service/clone_sample.h"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "ffmpeg_runtime/media_binary.h"
#include "migration/legacy_import.h"
#include "platform/process.h"
#include "voice_service/voice_config.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::voice_service {

namespace {

namespace fs = std::filesystem;

// Extracting the sound of even a long video takes seconds; a run this long is stuck.
constexpr std::chrono::minutes kConversionTimeLimit{10};

constexpr std::string_view kFallbackUploadName = "voice-sample.wav";

// Expects the extension as voice_clone_sample_extension gives it, in lower case and without the
// dot: "MP3" or ".mp3" would not match here or in the list below.
bool is_pass_through_format(std::string_view extension) {
  return extension == "mp3" || extension == "wav" || extension == "m4a";
}

// Asked after is_pass_through_format has said no, so a name put in both lists would be uploaded as
// it is.
bool is_convertible_format(std::string_view extension) {
  for (std::string_view known : {"aac", "ogg", "mp4", "m4v", "mov", "mkv", "avi", "flac", "opus", "webm"}) {
    if (extension == known) return true;
  }
  return false;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The name the format error shows: the file name, else the extension, else "unknown".
std::string format_label(const fs::path& path) {
  // A readable name is shown whole, such as "take.xyz"; when its bytes are not UTF-8 but the
  // extension is clean, the message shows just "xyz".
  const std::string name = path.filename().string();
  if (!name.empty() && is_valid_utf8(name)) return name;
  std::string extension = path.extension().string();
  if (extension.starts_with('.')) extension.erase(0, 1);
  if (!extension.empty() && is_valid_utf8(extension)) return extension;
  return "unknown";
}

// An absolute path skips the workspace lookup and so resolves even when the workspace root cannot
// be had. With owner "s1", "a.mp3" becomes s1/a.mp3 under the subjects folder; without an owner,
// or with an empty one, it lies directly under the workspace. Whether the file exists is left for
// the later steps to find out.
Result<fs::path> resolve_sample_path(AppState& state, const std::string& text,
                                     const std::optional<std::string>& owner_id) {
  fs::path path(text);
  if (!path.is_absolute()) {
    auto workspace = workspace::workspace_root(state);
    if (!workspace) return fail(workspace.error());
    if (owner_id && !owner_id->empty()) {
      path = workspace::loaders::subjects_folder(*workspace) / *owner_id / path;
    } else {
      path = *workspace / path;
    }
  }
  return migration::normalize_legacy_workspace_path(path);
}

// A folder only this process can enter, made fresh in the system's temporary folder, so
// the converted file can neither be swapped for a link nor read by another user; it is
// removed with everything in it when the preparation ends.
class PrivateTempFolder {
 public:
  static Result<PrivateTempFolder> create() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return fail(os_error(error));
    std::string pattern = (base / "vantor-voice-clone-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable copy that
    // ends in a null character.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return fail(last_os_error());
    return PrivateTempFolder(fs::path(buffer.data()));
  }

  // A moved-from path has an unspecified value. Clearing it keeps the destructor of the emptied
  // object from deleting the folder its new owner still uses.
  PrivateTempFolder(PrivateTempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder() {
    if (path_.empty()) return;
    // A failed removal is dropped, since a destructor has no result to return; the folder then
    // stays on disk.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The input as ffmpeg is handed it: always through its "file:" protocol, so a sample
// path can never be read as another protocol ("concat:", "http:") or an option.
std::string ffmpeg_input(const fs::path& source) {
  // If the absolute path cannot be worked out, the source is used as given. Normalizing works on
  // the text alone: "/w/x/../a.mp3" is handed over as "file:/w/a.mp3".
  std::error_code error;
  fs::path absolute = fs::absolute(source, error);
  if (error) absolute = source;
  return "file:" + absolute.lexically_normal().string();
}

Result<void> convert_to_wav(const state::AppHandle* app, const fs::path& source, const fs::path& output) {
  auto program = ffmpeg_runtime::resolve_media_binary(app, "ffmpeg");
  if (!program) return fail(program.error());
  platform::process::ProcessOptions options;
  // "-vn" drops the picture, and "-f wav" fixes the container whatever the output is called.
  // "-loglevel error" limits stderr to errors, because that text becomes the failure message
  // below.
  options.argv = {program->string(), "-y", "-hide_banner", "-loglevel", "error", "-i", ffmpeg_input(source),
                  "-vn", "-ac", "1", "-ar", "24000", "-f", "wav", output.string()};
  options.timeout = kConversionTimeLimit;
  auto run = platform::process::run_process(options);
  if (!run) {
    return fail("声音复刻样本需要抽取为 wav，但无法启动 ffmpeg：" + run.error().message() +
                "。请改用带音轨的视频或 mp3、wav、m4a 文件。");
  }
  // Tested before the exit status, so a run that hit the limit is reported as taking over 600
  // seconds and not as an ordinary ffmpeg failure.
  if (run->timed_out) {
    return fail(fmt::format("声音复刻样本抽取失败：ffmpeg 超过 {} 秒仍未结束",
                            std::chrono::duration_cast<std::chrono::seconds>(kConversionTimeLimit).count()));
  }
  if (run->status.success()) return {};
  std::error_code ignored;
  fs::remove(output, ignored);
  const std::string detail(trim_text(utf8_lossy(run->stderr_text)));
  if (detail.empty()) return fail("声音复刻样本抽取失败，请确认视频包含音轨，或改用 mp3、wav、m4a 文件。");
  return fail("声音复刻样本抽取失败：" + detail);
}

Result<std::string> read_sample_bytes(const fs::path& upload_path, std::uint64_t& expected_size) {
  // The size is taken before the read and compared after it, so a file that shrinks or grows in
  // between is refused: 1000 bytes announced and 900 read is an error. An empty file passes with
  // zero bytes.
  std::error_code error;
  expected_size = fs::file_size(upload_path, error);
  if (error) {
    return fail(os_error(error, "failed to read voice sample metadata " + path_text(upload_path) + ": "));
  }
  // Cleared so that a failed open does not report an error number left by some earlier call.
  errno = 0;
  std::ifstream in(upload_path, std::ios::binary);
  if (!in) return fail(last_os_error("failed to read voice sample " + path_text(upload_path) + ": "));
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return fail(last_os_error("failed to read voice sample " + path_text(upload_path) + ": "));
  if (bytes.size() != expected_size) {
    return fail(fmt::format("音频采样文件读取不完整：{} 字节预期，实际 {} 字节", expected_size, bytes.size()));
  }
  return bytes;
}

}  // namespace

std::string voice_clone_sample_extension(const fs::path& path) {
  // "Take.MP3" gives "mp3" and "a.tar.gz" gives "gz". A file named just ".mp3" has no extension by
  // the rules of std::filesystem, so it gives an empty text, which neither format list accepts.
  std::string extension = path.extension().string();
  if (extension.starts_with('.')) extension.erase(0, 1);
  if (!is_valid_utf8(extension)) return {};
  return ascii_lower(trim_text(extension));
}

Result<std::optional<fs::path>> voice_clone_sample_path(AppState& state, const VoiceCloneRequest& request) {
  // A request without a sample succeeds here with an empty value, while prepare_voice_clone_sample
  // treats it as an error.
  if (!request.sample_path) return std::optional<fs::path>();
  auto resolved = resolve_sample_path(state, *request.sample_path, request.owner_id);
  if (!resolved) return fail(resolved.error());
  return std::optional<fs::path>(std::move(*resolved));
}

Result<VoiceCloneSample> prepare_voice_clone_sample(const state::AppHandle* app, AppState& state,
                                                    const std::optional<std::string>& sample_path,
                                                    const std::optional<std::string>& owner_id) {
  if (!sample_path) return fail("voice.clone requires samplePath");
  auto source = resolve_sample_path(state, *sample_path, owner_id);
  if (!source) return fail(source.error());

  VoiceCloneSample sample;
  sample.source_path = *source;
  sample.upload_path = *source;

  const std::string extension = voice_clone_sample_extension(*source);
  // Declared outside the branch so that the folder outlives the conversion and is still there for
  // the read below. Its destructor removes it on the error returns as well.
  std::optional<PrivateTempFolder> temp_folder;
  if (!is_pass_through_format(extension)) {
    if (!is_convertible_format(extension)) {
      return fail("声音复刻样本格式不支持：" + format_label(*source) + "。请使用带音轨的视频或 mp3、wav、m4a 文件。");
    }
    auto folder = PrivateTempFolder::create();
    if (!folder) return fail(folder.error());
    temp_folder.emplace(std::move(*folder));
    // The ".wav" ending counts beyond the conversion: the upload name and the MIME type are both
    // taken from this path.
    sample.upload_path = temp_folder->path() / (make_id("vantor") + "-voice-clone.wav");
    if (auto converted = convert_to_wav(app, *source, sample.upload_path); !converted) {
      return fail(converted.error());
    }
  }

  auto bytes = read_sample_bytes(sample.upload_path, sample.expected_size);
  if (!bytes) return fail(bytes.error());
  sample.bytes = std::move(*bytes);
  const std::string file_name = sample.upload_path.filename().string();
  sample.upload_file_name = is_valid_utf8(file_name) ? file_name : std::string(kFallbackUploadName);
  sample.mime_type = workspace::guess_mime_and_kind(sample.upload_path).mime_type;
  return sample;
}

}  // namespace vantor::voice_service
