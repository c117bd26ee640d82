/*
 * Creates manuscript packages on disk and answers small questions about their files: entry text,
 * modification time, version stamp and folder name. Creation maps the requested kind to a layout,
 * writes the manifest and the entry document first and then branches into the side files of that
 * kind. The stamp functions all end in one conversion from a file status, so a file looked up by
 * path and one looked up in an open folder give comparable stamps. The look-up functions report
 * failure as an empty value, while creation passes on the error of the step that failed.
 */
#include "manuscript_package/package.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscript_package/timeline.h"
#include "manuscript_package/video_project.h"
#include "workspace/chat_helpers.h"
#include "workspace/local_files.h"

namespace vantor::manuscript_package {

namespace fs = std::filesystem;

namespace {

// The three manifest values that depend on the kind. The views point at string literals, so a
// layout can be copied and kept freely.
struct KindLayout {
  std::string_view package_kind;
  std::string_view draft_type;
  std::string_view entry;
};

// The requested kind is compared exactly: anything unrecognised becomes an article.
KindLayout layout_for(std::string_view requested) {
  // Both spellings end in the same layout: "richpost" as a request gives packageKind "post",
  // draftType "richpost" and entry "content.md".
  if (requested == "post" || requested == "richpost") return {"post", "richpost", "content.md"};
  if (requested == "video") return {"video", "video", "script.md"};
  if (requested == "audio") return {"audio", "audio", "script.md"};
  return {"article", "longform", "content.md"};
}

// Builds the manifest with the same keys for every kind; values that do not apply are stored as
// null instead of being left out. Only a video gets "videoAi" and "videoEngine", and only an audio
// package names a timeline file.
Json new_manifest(const KindLayout& layout, std::string_view title) {
  const bool video = layout.package_kind == "video";
  const bool audio = layout.package_kind == "audio";
  Json video_ai = nullptr;
  if (video) {
    Json approval = default_video_script_approval("system");
    approval["lastScriptUpdateAt"] = now_ms();
    video_ai = Json{{"brief", nullptr},
                    {"lastBriefUpdateAt", nullptr},
                    {"lastBriefUpdateSource", nullptr},
                    {"scriptApproval", std::move(approval)}};
  }
  // The clock is read separately for "createdAt" and "updatedAt", so the two may differ slightly
  // on a new package.
  return Json{{"createdAt", now_ms()},
              {"draftType", layout.draft_type},
              {"entry", layout.entry},
              {"id", make_id("manuscript-package")},
              {"packageKind", layout.package_kind},
              {"status", "writing"},
              {"timeline", audio ? Json("timeline.otio.json") : Json(nullptr)},
              {"title", title},
              {"type", "manuscript-package"},
              {"updatedAt", now_ms()},
              {"version", 1},
              {"videoAi", std::move(video_ai)},
              {"videoEngine", video ? Json("ai-remotion") : Json(nullptr)}};
}

// Writes the files in order and stops at the first failure.
Result<void> write_all(std::initializer_list<std::pair<fs::path, Json>> files) {
  for (const auto& [path, value] : files) {
    if (auto written = helpers::write_json_value(path, value); !written) return written;
  }
  return {};
}

}  // namespace

Result<void> create_manuscript_package(const fs::path& package_folder, std::string_view initial_text,
                                       std::string_view requested_kind, std::string_view title) {
  const KindLayout layout = layout_for(requested_kind);
  std::error_code error;
  fs::create_directories(package_folder, error);
  if (error) return fail(os_error(error));
  // Confirms that a folder really stands at the path before anything is written into it.
  if (!fs::is_directory(package_folder, error))
    return fail(os_error(std::make_error_code(std::errc::not_a_directory)));

  if (auto written = helpers::write_json_value(package_folder / "manifest.json", new_manifest(layout, title));
      !written) {
    return written;
  }
  // The path comes from the helper that read_package_entry_text also uses, given a manifest with
  // just the entry name, so writer and reader agree on the place.
  const fs::path entry = helpers::package_entry_path(package_folder, Json{{"entry", layout.entry}});
  if (auto written = workspace::write_text_file(entry, initial_text); !written) return written;

  const Json assets{{"items", Json::array()}};
  const Json cover{{"assetId", nullptr}};
  const Json images{{"items", Json::array()}};
  if (layout.package_kind == "post") {
    return write_all({{package_folder / "images.json", images},
                      {package_folder / "cover.json", cover},
                      {package_folder / "assets.json", assets}});
  }
  if (layout.package_kind == "article") {
    return write_all({{package_folder / "cover.json", cover},
                      {package_folder / "images.json", images},
                      {package_folder / "assets.json", assets}});
  }
  // Posts and articles have returned by now, so only video and audio packages get a scene.
  const Json scene = build_default_remotion_scene(title, Json::array());
  if (layout.package_kind == "video") {
    // A video package starts without a timeline file or editor project; its state is later built
    // without them until an editor project exists.
    if (auto written = helpers::write_json_value(package_folder / "assets.json", assets); !written) return written;
    return persist_remotion_composition_artifacts(package_folder, scene);
  }
  if (auto written = write_all({{package_folder / "assets.json", assets},
                                {package_folder / "timeline.otio.json", create_empty_otio_timeline(title)}});
      !written) {
    return written;
  }
  if (auto persisted = persist_remotion_composition_artifacts(package_folder, scene); !persisted) return persisted;
  // The audio editor project starts with the initial text as its script, on a canvas of 1080 by
  // 1080 at 30 frames per second.
  return write_all(
      {{package_folder / "track-ui.json", Json::object()},
       {package_folder / "scene-ui.json",
        Json{{"focusedGroupId", nullptr}, {"itemGroups", Json::object()}, {"itemLocks", Json::object()}}},
       {package_folder / "editor.project.json", build_default_editor_project(title, initial_text, 1080, 1080, 30)}});
}

std::string read_package_entry_text(const fs::path& package_folder, const std::optional<Json>& manifest) {
  const auto bytes = workspace::read_file_bytes(helpers::package_entry_path(package_folder, manifest));
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return *bytes;
}

std::optional<std::int64_t> file_modified_at_ms(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return modified_at_ms_of(info);
}

std::optional<std::int64_t> modified_at_ms_of(const struct stat& info) {
  const auto seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  if (seconds < 0) return std::nullopt;
  // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12 * 1000 + 345 = 12345.
  const std::int64_t millis = info.st_mtim.tv_nsec / 1'000'000;
  // Tested by division before multiplying, because the product itself could overflow a signed
  // 64-bit number.
  if (seconds > (std::numeric_limits<std::int64_t>::max() - millis) / 1000) return std::nullopt;
  return seconds * 1000 + millis;
}

std::optional<FileStamp> file_stamp_of(const struct stat& info) {
  // A folder, socket or device has no stamp, so callers need not check the type themselves.
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{info.st_dev,
                   info.st_ino,
                   info.st_size,
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
                   modified_at_ms_of(info)};
}

std::optional<FileStamp> file_stamp(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return file_stamp_of(info);
}

std::optional<FileStamp> file_stamp_in(int folder, const std::string& name) {
  struct stat info {};
  // Flag 0 makes the look-up follow symbolic links, as the stat call in file_stamp does; a folder
  // descriptor below 0 gives nothing.
  if (folder < 0 || ::fstatat(folder, name.c_str(), &info, 0) != 0) return std::nullopt;
  return file_stamp_of(info);
}

std::string package_folder_name(const fs::path& package_folder) {
  fs::path path = package_folder;
  // "/a/b/" has an empty last component, so its parent "/a/b" is taken and the name is "b". The
  // root is left alone and ends as "".
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return {};
  std::string text = name.string();
  return is_valid_utf8(text) ? text : std::string();
}

}  // namespace vantor::manuscript_package
