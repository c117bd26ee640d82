#include "commands/manuscripts/short_video.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/sentence_breaks.h"
#include "base/text_helpers.h"
#include "commands/manuscripts/attachments.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/file_tree.h"
#include "manuscripts/package_clips.h"
#include "manuscripts/playhead_insert.h"
#include "manuscripts/scene_channels.h"
#include "manuscripts/script_channels.h"

namespace vantor::commands::manuscripts {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNothingToSay = "稿件里没有可以转成视频的文字";
constexpr std::int64_t kFps = 30;

// How long a subtitle stays: about as long as it takes to read it aloud, never a blink
// and never a page.
std::int64_t subtitle_ms(std::string_view sentence) {
  std::int64_t characters = 0;
  for (unsigned char c : sentence) {
    if ((c & 0xC0) != 0x80) ++characters;
  }
  return std::clamp<std::int64_t>(characters * 220, 1200, 8000);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The heading a line is, without its marks, or nothing.
std::optional<std::string> heading_of(std::string_view line) {
  std::size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  if (level == 0 || level > 6 || level >= line.size() || line[level] != ' ') return std::nullopt;
  std::string_view text = trimmed(line.substr(level + 1));
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  return std::string(trimmed(text));
}

// Takes the Markdown images out of a line into `pictures`; answers the line's words with
// the common inline marks dropped: links keep their text, emphasis and code lose their
// marks, list and quote marks go.
std::string words_of(std::string line, std::vector<std::string>& pictures) {
  static const std::regex image(R"(!\[[^\]]*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+"[^"]*")?\s*\))");
  static const std::regex link(R"(\[([^\]]*)\]\([^)]*\))");
  static const std::regex marks(R"(\*\*|__|`|~~)");
  static const std::regex leading(R"(^\s*(?:[-*+]\s+|\d+[.)]\s+|>\s*)+)");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), image); it != std::sregex_iterator(); ++it) {
    std::string target = (*it)[1].str();
    if (target.size() >= 2 && target.front() == '<' && target.back() == '>') target = target.substr(1, target.size() - 2);
    pictures.push_back(std::move(target));
  }
  line = std::regex_replace(line, image, "");
  line = std::regex_replace(line, link, "$1");
  line = std::regex_replace(line, marks, "");
  line = std::regex_replace(line, leading, "");
  return line;
}

void add_sentences(ShortVideoScene& scene, const std::string& text) {
  std::vector<std::size_t> ends;
  sentence_ends(text, "", ends);
  std::size_t start = 0;
  for (std::size_t end : ends) {
    const std::string_view sentence = trimmed(std::string_view(text).substr(start, end - start));
    if (!sentence.empty()) scene.sentences.emplace_back(sentence);
    start = end;
  }
}

// Only pictures are taken from the text: a path it names to any other file (a key, a
// document) is never copied into the package.
bool is_picture(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view known : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".avif"}) {
    if (extension == known) return true;
  }
  return false;
}

Result<Json> make_short_video_from(const state::AppHandle& app, AppState& state, const Json& payload,
                                   bool workspace_only);

}  // namespace

std::vector<ShortVideoScene> short_video_scenes(std::string_view markdown) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= markdown.size();) {
    const std::size_t end = markdown.find('\n', start);
    lines.push_back(markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t first = 0;
  if (!lines.empty() && trimmed(lines[0]) == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (trimmed(lines[i]) == "---") {
        first = i + 1;
        break;
      }
    }
  }
  const bool has_headings =
      std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end(),
                  [](std::string_view line) { return heading_of(line).has_value(); });

  std::vector<ShortVideoScene> scenes;
  std::string paragraph;
  bool fenced = false;
  // A paragraph's words go to the scene they belong to: the current heading's, or a
  // scene of their own when the text has no headings.
  const auto close_paragraph = [&] {
    const std::string text(trimmed(paragraph));
    paragraph.clear();
    if (text.empty()) return;
    if (!has_headings || scenes.empty()) scenes.emplace_back();
    add_sentences(scenes.back(), text);
  };
  std::vector<std::string> pictures;
  const auto keep_pictures = [&] {
    if (pictures.empty()) return;
    if (scenes.empty()) scenes.emplace_back();
    for (std::string& picture : pictures) scenes.back().pictures.push_back(std::move(picture));
    pictures.clear();
  };
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (trimmed(line).starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (auto heading = heading_of(line)) {
      close_paragraph();
      keep_pictures();
      ShortVideoScene scene;
      std::vector<std::string> ignored;
      scene.heading = words_of(*heading, ignored);
      scenes.push_back(std::move(scene));
      continue;
    }
    if (trimmed(line).empty()) {
      // A paragraph that held only pictures, in a text without headings, joins the
      // scene before it.
      const bool only_pictures = trimmed(paragraph).empty();
      close_paragraph();
      if (!only_pictures || has_headings) keep_pictures();
      continue;
    }
    const std::string words = words_of(std::string(line), pictures);
    if (!trimmed(words).empty()) {
      paragraph += words;
      paragraph += '\n';
    }
  }
  close_paragraph();
  keep_pictures();
  // A heading with nothing under it still shows: its heading is what it says.
  for (ShortVideoScene& scene : scenes) {
    if (scene.sentences.empty() && !scene.heading.empty()) scene.sentences.push_back(scene.heading);
  }
  std::erase_if(scenes, [](const ShortVideoScene& scene) { return scene.sentences.empty(); });
  return scenes;
}

Result<Json> make_short_video(const state::AppHandle& app, AppState& state, const Json& payload) {
  return make_short_video_from(app, state, payload, false);
}

Result<Json> make_workspace_short_video(const state::AppHandle& app, AppState& state, const Json& payload) {
  return make_short_video_from(app, state, payload, true);
}

namespace {

Result<Json> make_short_video_from(const state::AppHandle& app, AppState& state, const Json& payload,
                                   bool workspace_only) {
  const Json* given = payload.is_object() ? json_member(&payload, "filePath") : nullptr;
  const std::string file_path = given && given->is_string() ? std::string(trimmed(given->get<std::string>())) : "";
  if (file_path.empty()) return vantor::manuscripts::refusal("filePath is required");

  auto read = vantor::manuscripts::read_manuscript_in_folder(app, state, Json(file_path));
  if (!read) return fail(std::move(read.error()));
  const std::string content = read->value("content", "");
  const std::vector<ShortVideoScene> scenes = short_video_scenes(content);
  if (scenes.empty()) return vantor::manuscripts::refusal(kNothingToSay);

  // Named after the manuscript, beside it.
  const fs::path relative(file_path);
  const Json metadata = read->value("metadata", Json::object());
  std::string title = metadata.is_object() ? std::string(trimmed(metadata.value("title", ""))) : "";
  if (title.empty()) title = scenes.front().heading.empty() ? relative.stem().string() : scenes.front().heading;
  const std::string parent = relative.parent_path().generic_string();
  std::string package;
  for (int n = 1; n <= 50 && package.empty(); ++n) {
    const std::string name = title + " 短视频" + (n == 1 ? "" : " " + std::to_string(n));
    auto created = vantor::manuscripts::create_manuscript_file(
        app, state, Json{{"parentPath", parent}, {"name", name}, {"kind", "video"}, {"title", name}});
    if (!created) return fail(std::move(created.error()));
    if (created->value("success", false)) package = created->value("path", "");
  }
  if (package.empty()) return vantor::manuscripts::refusal("已有同名的视频稿件");

  // The script: the manuscript's text as it was written.
  if (auto scripted = vantor::manuscripts::update_package_script(
          app, state, Json{{"filePath", package}, {"content", content}, {"source", "user"}});
      !scripted) {
    return fail(std::move(scripted.error()));
  }

  // The pictures, into the package's media, each once.
  auto manuscript_folder = helpers::resolve_manuscript_path(state, file_path);
  if (!manuscript_folder) return fail(std::move(manuscript_folder.error()));
  const fs::path base = fs::is_directory(*manuscript_folder) ? *manuscript_folder : manuscript_folder->parent_path();
  std::vector<std::string> seen_pictures;
  std::vector<std::string> asset_ids;
  std::vector<std::string> scene_assets(scenes.size());
  std::vector<std::string> scene_sources(scenes.size());
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    for (const std::string& picture : scenes[i].pictures) {
      if (picture.starts_with("http:") || picture.starts_with("https:") || picture.starts_with("data:")) continue;
      const fs::path source = fs::path(picture).is_absolute() ? fs::path(picture) : base / picture;
      // A picture the text names that is not there leaves its scene to the others'.
      std::error_code missing;
      if (!is_picture(source) || !fs::is_regular_file(source, missing)) continue;
      const auto found = std::find(seen_pictures.begin(), seen_pictures.end(), source.string());
      std::string id;
      if (found != seen_pictures.end()) {
        id = asset_ids[static_cast<std::size_t>(found - seen_pictures.begin())];
      } else {
        const Json attach{{"filePath", package}, {"sourcePath", source.string()}};
        auto attached = workspace_only ? attach_workspace_package_file(app, state, attach)
                                       : attach_package_file(app, state, attach);
        if (!attached) return fail(std::move(attached.error()));
        // One refused (outside the workspace, for a caller held to it) is left out.
        if (!attached->value("success", true)) continue;
        id = attached->value("asset", Json::object()).value("id", "");
        if (id.empty()) continue;
        seen_pictures.push_back(source.string());
        asset_ids.push_back(id);
      }
      if (scene_assets[i].empty()) {
        scene_assets[i] = id;
        scene_sources[i] = source.string();
      }
    }
  }
  // A scene without a picture of its own shows the one before it, or the first there is,
  // so the pictures and the subtitles keep time together.
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    if (!scene_assets[i].empty()) continue;
    for (std::size_t j = i; j-- > 0;) {
      if (!scene_assets[j].empty()) {
        scene_assets[i] = scene_assets[j];
        scene_sources[i] = scene_sources[j];
        break;
      }
    }
  }
  for (std::size_t i = scenes.size(); i-- > 0;) {
    if (!scene_assets[i].empty() || i + 1 >= scenes.size()) continue;
    scene_assets[i] = scene_assets[i + 1];
    scene_sources[i] = scene_sources[i + 1];
  }

  // The timeline: each scene's picture for as long as its subtitles, one subtitle per
  // sentence, in order.
  Json scene_list = Json::array();
  std::int64_t subtitles = 0;
  std::int64_t start_ms = 0;
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    std::int64_t scene_ms = 0;
    for (const std::string& sentence : scenes[i].sentences) scene_ms += subtitle_ms(sentence);
    std::string clip_id;
    if (!scene_assets[i].empty()) {
      auto added = vantor::manuscripts::add_package_clip(app, state,
                                                         Json{{"filePath", package},
                                                              {"assetId", scene_assets[i]},
                                                              {"track", "V1"},
                                                              {"order", static_cast<std::int64_t>(i)},
                                                              {"durationMs", scene_ms}});
      if (!added) return fail(std::move(added.error()));
      if (!added->value("success", true)) return *added;
      clip_id = added->value("insertedClipId", "");
    }
    for (const std::string& sentence : scenes[i].sentences) {
      auto inserted = vantor::manuscripts::insert_package_subtitle_at_playhead(
          app, state,
          Json{{"filePath", package}, {"text", sentence}, {"track", "S1"}, {"order", subtitles}, {"durationMs", subtitle_ms(sentence)}});
      if (!inserted) return fail(std::move(inserted.error()));
      if (!inserted->value("success", true)) return *inserted;
      ++subtitles;
    }
    const std::int64_t frames = std::max<std::int64_t>(1, scene_ms * kFps / 1000);
    scene_list.push_back(Json{{"id", "scene-" + std::to_string(i + 1)},
                              {"overlayTitle", scenes[i].heading.empty() ? Json(nullptr) : Json(scenes[i].heading)},
                              {"overlayBody", scenes[i].sentences.front()},
                              {"assetId", scene_assets[i].empty() ? Json(nullptr) : Json(scene_assets[i])},
                              {"assetKind", scene_assets[i].empty() ? "unknown" : "image"},
                              {"clipId", clip_id.empty() ? Json(nullptr) : Json(clip_id)},
                              {"src", scene_sources[i]},
                              {"startFrame", start_ms * kFps / 1000},
                              {"durationInFrames", frames}});
    start_ms += scene_ms;
  }
  auto composed = vantor::manuscripts::save_remotion_scene(
      app, state, Json{{"filePath", package}, {"scene", Json{{"title", title}, {"scenes", scene_list}}}});
  if (!composed) return fail(std::move(composed.error()));
  if (!composed->value("success", true)) return *composed;

  return Json{{"path", package},
              {"pictures", static_cast<std::int64_t>(asset_ids.size())},
              {"scenes", static_cast<std::int64_t>(scenes.size())},
              {"subtitles", subtitles},
              {"success", true}};
}

}  // namespace

}  // namespace vantor::commands::manuscripts
