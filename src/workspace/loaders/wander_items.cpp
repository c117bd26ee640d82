/*
 * Turns stored notes, YouTube videos and document sources into JSON items of one common shape, and
 * renders a list of such items as plain text. Each converter picks a content text for its record
 * and calls build_wander_material_ref, whose result, nested under meta.materialRef, tells a reader
 * where the source folder is, how to explore it and which file names to expect. The renderer reads
 * title, type and content back from the items, so those three keys must stay the same on both
 * sides. The functions keep no state between calls.
 */
#include "workspace/loaders/wander_items.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/relative_paths.h"

namespace vantor::workspace::loaders {

namespace {

constexpr std::string_view kNoteHint =
    "先列出素材目录，再优先读取 meta.json。随后根据目录和 meta 中出现的字段，自主寻找 content / body / article / "
    "html / markdown 等正文文件；不要预设固定文件名。";
constexpr std::string_view kVideoNoteHint =
    "先列出素材目录，再优先读取 meta.json。随后根据目录和 meta 中出现的字段，自主寻找 transcript / subtitle / "
    "content / description / video 等相关文件；不要预设固定后缀。";
constexpr std::string_view kYoutubeHint =
    "先列出素材目录，再优先读取 meta.json。随后根据目录和 meta 中出现的字段，自主寻找 subtitle / transcript / "
    "captions / description 等相关文件；不要预设固定后缀。";
constexpr std::string_view kDocumentHint =
    "先列出文档源目录，再优先从样例文件入手。如果样例文件不存在或信息不足，再按目录结构自行选择最相关的正文文件继续读取。";

// An absent value becomes JSON null, so the key is still there for the reader.
Json optional_text_value(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Trimmed, backslashes as slashes, leading and trailing slashes removed.
std::string wander_path_part(std::string_view text) {
  std::string part(trim_text(text));
  for (char& c : part) {
    if (c == '\\') c = '/';
  }
  std::string_view view = part;
  while (view.starts_with('/')) view.remove_prefix(1);
  while (view.ends_with('/')) view.remove_suffix(1);
  return std::string(view);
}

// Neither trims nor turns backslashes, because wander_workspace_path has already done both to the
// text it passes.
std::string strip_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// Finds the workspace-relative path by comparing text only; the disk is not asked. With root
// "knowledge/redbook" and id "n1", the folder "/data/ws/knowledge/redbook/n1" gives
// "knowledge/redbook/n1"; an absent folder or "/tmp/x" falls back to root plus id, here the same
// result.
std::string wander_workspace_path(std::string_view storage_root, const std::optional<std::string>& folder_path,
                                  std::string_view id) {
  std::string root = wander_path_part(storage_root);
  std::string id_part = wander_path_part(id);
  std::string given;
  if (folder_path) {
    given = std::string(trim_text(*folder_path));
    for (char& c : given) {
      if (c == '\\') c = '/';
    }
  }
  // Has to come before the prefix tests: with an empty root, `root + "/"` would be just "/" and
  // match any absolute path.
  if (root.empty()) return id_part;
  if (given == root) return root;
  // The added slash makes the match end on a whole folder name, so "knowledge/redbook-old/n1" does
  // not count as lying under "knowledge/redbook".
  if (given.starts_with(root + "/")) return strip_slashes(given);
  // In "/data/ws/knowledge/redbook/n1" the match is at 8, and at + 1 drops its leading slash. If
  // the root occurs twice, the first match counts and the longer tail is kept.
  if (auto at = given.find("/" + root + "/"); at != std::string::npos) return strip_slashes(given.substr(at + 1));
  if (given.ends_with("/" + root)) return root;
  return id_part.empty() ? root : root + "/" + id_part;
}

std::optional<std::string> note_source_link(const store::KnowledgeNoteRecord& note) {
  // Presence decides, not content: an empty source_link still wins over source_url.
  if (note.source_link) return note.source_link;
  return note.source_url;
}

}  // namespace

Json build_wander_material_ref(std::string_view kind, std::string_view source_type,
                               std::string_view storage_root,
                               const std::optional<std::string>& folder_path, std::string_view id,
                               std::string_view exploration_hint, std::vector<std::string> naming_rules,
                               std::string_view display_title,
                               const std::optional<std::string>& source_url) {
  // Starts as an array so that a list without usable rules is written as [] and not as null.
  Json rules = Json::array();
  for (const std::string& rule : naming_rules) {
    std::string_view trimmed = trim_text(rule);
    if (trimmed.empty()) continue;
    // Equal rules keep their first place in the given order. Both sides are trimmed, so "a" and "
    // a " count as one. get_ref throws on other types, so `rules` must hold strings alone.
    bool seen = false;
    for (const Json& kept : rules) seen = seen || kept.get_ref<const std::string&>() == trimmed;
    if (!seen) rules.push_back(std::string(trimmed));
  }
  bool exists = false;
  if (folder_path) {
    // Tests the folder as given, not the derived workspacePath; a relative one is resolved against
    // the process's working directory. A lookup error counts as not existing.
    std::error_code error;
    exists = std::filesystem::exists(std::filesystem::path(*folder_path), error) && !error;
  }
  return Json{{"kind", kind},
              {"sourceType", source_type},
              {"storageRoot", storage_root},
              {"folderPath", optional_text_value(folder_path)},
              {"workspacePath", wander_workspace_path(storage_root, folder_path, id)},
              {"explorationHint", exploration_hint},
              {"namingRules", std::move(rules)},
              {"displayTitle", display_title},
              {"sourceUrl", optional_text_value(source_url)},
              {"exists", exists}};
}

Json wander_item_from_note(const store::KnowledgeNoteRecord& note) {
  // Either video field switches type, hint and rules together, while sourceType depends on
  // capture_kind alone: a note with a video and no capture kind has type "video" and sourceType
  // "note".
  bool has_video = note.video.has_value() || note.video_url.has_value();
  std::string source_type = note.capture_kind.value_or("note");
  std::optional<std::string> link = note_source_link(note);
  std::vector<std::string> rules =
      has_video ? std::vector<std::string>{"优先识别 meta.json", "转录/字幕常见命名可能包含 transcript / subtitle / captions",
                                           "正文或描述可能直接在 meta.json 字段里，也可能在 content / description / note 文件中",
                                           "视频素材文件常见命名可能包含 video，扩展名可能是 mp4 / mov / webm / mkv"}
                : std::vector<std::string>{"优先识别 meta.json", "正文常见命名可能包含 content / body / article / note",
                                           "正文扩展名可能是 md / markdown / html / txt",
                                           "如果 meta.json 已包含 description / excerpt / transcript，也要一并利用"};
  Json ref = build_wander_material_ref("redbook-note", source_type, "knowledge/redbook", note.folder_path, note.id,
                                       has_video ? kVideoNoteHint : kNoteHint, std::move(rules), note.title, link);
  // An excerpt is used whole, even an empty one; only without it is the note's content cut to 500
  // characters. sourceLink and sourceUrl carry the same value.
  return Json{{"id", note.id},
              {"type", has_video ? "video" : "note"},
              {"title", note.title},
              {"content", note.excerpt ? *note.excerpt : std::string(take_chars(note.content, 500))},
              {"cover", optional_text_value(note.cover)},
              {"meta",
               {{"sourceType", source_type},
                {"folderPath", optional_text_value(note.folder_path)},
                {"sourceDomain", optional_text_value(note.source_domain)},
                {"sourceLink", optional_text_value(link)},
                {"sourceUrl", optional_text_value(link)},
                {"materialRef", std::move(ref)}}}};
}

Json wander_item_from_youtube(const store::YoutubeVideoRecord& video) {
  // The first text that is present wins, so an empty summary still hides the subtitles. Nothing is
  // shortened here; build_wander_items_text does that when it renders the item.
  std::string content = video.summary ? *video.summary
                                      : (video.subtitle_content ? *video.subtitle_content : video.description);
  Json ref = build_wander_material_ref(
      "youtube-video", "youtube", "knowledge/youtube", video.folder_path, video.id, kYoutubeHint,
      {"优先识别 meta.json", "字幕/转录常见命名可能包含 subtitle / transcript / captions",
       "字幕文件扩展名可能是 txt / md / srt / vtt / json",
       "如果没有独立字幕文件，就回退使用 meta.json 中的 description / summary / transcript 字段"},
      video.title, video.video_url);
  return Json{{"id", video.id},
              {"type", "video"},
              {"title", video.title},
              {"content", std::move(content)},
              {"cover", video.thumbnail_url},
              {"meta",
               {{"sourceType", "youtube"},
                {"videoId", video.video_id},
                {"folderPath", optional_text_value(video.folder_path)},
                {"sourceUrl", video.video_url},
                {"materialRef", std::move(ref)}}}};
}

Json wander_item_from_doc(const store::DocumentKnowledgeSourceRecord& source) {
  std::string samples;
  std::vector<std::string> rules;
  // The samples "a.md" and "b.md" give "a.md, b.md" for the content and one rule each. The content
  // shows the names as stored, repeats included, while the rules use normalised paths and lose
  // repeats in build_wander_material_ref.
  for (const std::string& sample : source.sample_files) {
    if (!samples.empty()) samples += ", ";
    samples += sample;
    rules.push_back("样例文件：" + helpers::normalize_relative_path(sample));
  }
  Json ref = build_wander_material_ref("document-source", "document", "knowledge/docs", source.root_path, source.id,
                                       kDocumentHint, std::move(rules), source.name, std::nullopt);
  // relativePath is the first sample as stored, or an empty string without samples, so its type
  // does not change. The folder appears in the content, in filePath and in the material reference.
  return Json{{"id", source.id},
              {"type", "note"},
              {"title", source.name},
              {"content", fmt::format("文档源：{}\n样例文件：{}", source.root_path, samples)},
              {"cover", nullptr},
              {"meta",
               {{"sourceType", "document"},
                {"sourceName", source.name},
                {"sourceKind", source.kind},
                {"filePath", source.root_path},
                {"relativePath", source.sample_files.empty() ? std::string() : source.sample_files.front()},
                {"materialRef", std::move(ref)}}}};
}

// Entries are numbered from 1 with a blank line between them and none after the last; an empty
// list gives an empty text.
std::string build_wander_items_text(const std::vector<Json>& items) {
  std::string text;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const Json& item = items[index];
    // Gives null for an item that is not an object, a missing key or a value that is not a string,
    // which selects the defaults below. An empty string is kept as it is. The pointer refers into
    // `items`, so no copy is made.
    auto member_text = [&](std::string_view key) -> const std::string* {
      if (!item.is_object()) return nullptr;
      auto found = item.find(key);
      return found != item.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
    };
    const std::string* title = member_text("title");
    const std::string* type = member_text("type");
    const std::string* content = member_text("content");
    if (index > 0) text += "\n\n";
    // The dots follow even short content: an item with only the title "A" and the content "hi"
    // gives type "note" and the summary "hi...", and one without content gives just "...".
    text += fmt::format("Item {}:\nTitle: {}\nType: {}\nContent Summary: {}...", index + 1,
                        title ? *title : "Untitled", type ? *type : "note",
                        content ? take_chars(*content, 500) : std::string_view());
  }
  return text;
}

}  // namespace vantor::workspace::loaders
