#include "session_runtime/session_resources.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/session_record_writes.h"
#include "persistence/store_access.h"
#include "session_runtime/record_views.h"
#include "session_runtime/runtime_history.h"
#include "workspace/workspace.h"

namespace vantor::session_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kPathKeys = {
    "absolutePath", "originalAbsolutePath", "path",    "workspaceRelativePath", "toolPath",
    "relativePath", "previewUrl",           "localUrl", "inlineDataUrl"};
constexpr std::string_view kPromptHeader =
    "Current session resources: use these exact references when a tool needs an attached or previously "
    "generated file. Do not invent local paths; if unsure, call session.resources.list/get.";

struct ExtensionKind {
  std::string_view extension;
  std::string_view kind;
};
constexpr std::array<ExtensionKind, 19> kExtensionKinds = {{
    {".png", "image"}, {".jpg", "image"}, {".jpeg", "image"}, {".webp", "image"}, {".gif", "image"},
    {".bmp", "image"}, {".avif", "image"}, {".mp4", "video"}, {".mov", "video"}, {".webm", "video"},
    {".m4v", "video"}, {".avi", "video"}, {".mkv", "video"}, {".mp3", "audio"}, {".wav", "audio"},
    {".m4a", "audio"}, {".aac", "audio"}, {".flac", "audio"}, {".ogg", "audio"},
}};

// The first of the keys holding a string that is not blank, trimmed.
template <std::size_t N>
std::optional<std::string> first_text(const Json& object, const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) continue;
    const std::string_view trimmed = trim_text(found->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// first_text over the path keys in one walk of the object's members: most objects the
// walk meets (tool results' payloads) hold none of the nine keys, and nine look-ups by
// name cost more than one pass over a few members.
std::optional<std::string> first_path_text(const Json& object) {
  std::size_t best = kPathKeys.size();
  std::string_view best_text;
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (!member->is_string()) continue;
    const std::string& key = member.key();
    const auto at = std::find(kPathKeys.begin(), kPathKeys.begin() + static_cast<std::ptrdiff_t>(best), key);
    if (at == kPathKeys.begin() + static_cast<std::ptrdiff_t>(best)) continue;
    const std::string_view trimmed = trim_text(member->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    best = static_cast<std::size_t>(at - kPathKeys.begin());
    best_text = trimmed;
  }
  if (best == kPathKeys.size()) return std::nullopt;
  return std::string(best_text);
}

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  return first_text(object, std::array<std::string_view, 1>{key});
}

// The last component of a path text as a path reader sees it: trailing separators and
// "." pieces ignored, nothing for "..", a root or an empty text.
std::optional<std::string> last_component(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> utf8_last_component(std::string_view path) {
  auto component = last_component(path);
  if (!component || !is_valid_utf8(*component)) return std::nullopt;
  return component;
}

bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

Json recommended_usage(std::string_view kind) {
  if (kind == "image") return Json::array({"referenceImages"});
  if (kind == "video") return Json::array({"sourcePath", "firstClip"});
  if (kind == "audio" || kind == "audio_segment") return Json::array({"drivingAudio", "sourcePath"});
  return Json::array({"tool input path"});
}

std::string kind_from_extension(std::string_view path) {
  const std::string lower = ascii_lower(path);
  for (const auto& [extension, kind] : kExtensionKinds) {
    if (lower.find(extension) != std::string::npos) return std::string(kind);
  }
  return "file";
}

bool exists_quietly(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string string_field(const Json& item, const char* key) {
  auto found = item.find(key);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

namespace {

// One resource as the walk finds it; its JSON form is `item_value`.
struct FoundResource {
  std::string id;
  std::string kind;  // as recognised ("audio_segment" kept: it decides the usage)
  std::string source;
  std::string source_id;
  std::string name;
  std::string reference;  // also the item's "path"
  std::string mime;
  std::string created_at;
};

std::string_view listed_kind(const FoundResource& found) {
  return found.kind == "audio_segment" ? std::string_view("audio") : std::string_view(found.kind);
}

// The tool inputs of a kind, joined by commas as the prompt lines show them.
std::string_view usage_line(std::string_view kind) {
  if (kind == "image") return "referenceImages";
  if (kind == "video") return "sourcePath,firstClip";
  if (kind == "audio" || kind == "audio_segment") return "drivingAudio,sourcePath";
  return "tool input path";
}

Json item_value(const FoundResource& found) {
  Json item = Json::object();
  item["id"] = found.id;
  item["kind"] = std::string(listed_kind(found));
  item["source"] = found.source;
  item["sourceId"] = found.source_id;
  item["name"] = found.name;
  item["reference"] = found.reference;
  item["path"] = found.reference;
  item["mimeType"] = found.mime;
  item["createdAt"] = found.created_at;
  item["recommendedUsage"] = recommended_usage(found.kind);
  return item;
}

std::optional<FoundResource> found_resource(const Json& object, std::string_view source, std::string_view source_id,
                                            std::string_view created_at) {
  if (!object.is_object()) return std::nullopt;
  auto located = first_path_text(object);
  if (!located) return std::nullopt;
  std::string path = std::move(*located);
  if (path.size() >= 7 && path.starts_with("file://")) path.erase(0, 7);

  std::string mime =
      first_text(object, std::array<std::string_view, 3>{"mimeType", "mime", "contentType"}).value_or("");
  std::string kind;
  if (auto given = text_of(object, "kind")) {
    kind = std::move(*given);
  } else if (mime.size() >= 6 && mime.starts_with("image/")) {
    kind = "image";
  } else if (mime.size() >= 6 && mime.starts_with("video/")) {
    kind = "video";
  } else if (mime.size() >= 6 && mime.starts_with("audio/")) {
    kind = "audio";
  } else {
    kind = kind_from_extension(path);
  }
  static constexpr std::array<std::string_view, 6> kAccepted = {"image", "video", "audio",
                                                                "media", "file",  "audio_segment"};
  if (std::find(kAccepted.begin(), kAccepted.end(), kind) == kAccepted.end()) return std::nullopt;

  FoundResource found;
  found.name = first_text(object, std::array<std::string_view, 3>{"name", "title", "label"})
                   .value_or(utf8_last_component(path).value_or("resource"));
  found.id = first_text(object, std::array<std::string_view, 4>{"id", "assetId", "artifactId", "jobId"})
                 .value_or(std::string(source_id));
  found.kind = std::move(kind);
  found.source = std::string(source);
  found.source_id = std::string(source_id);
  found.reference = std::move(path);
  found.mime = std::move(mime);
  found.created_at = std::string(created_at);
  return found;
}

void collect_found(const Json& value, std::string_view source, std::string_view source_id,
                   std::string_view created_at, std::vector<FoundResource>& out, std::size_t depth) {
  if (depth > kResourceWalkMaxDepth) return;
  if (value.is_array()) {
    for (const Json& element : value) collect_found(element, source, source_id, created_at, out, depth + 1);
  } else if (value.is_object()) {
    if (auto found = found_resource(value, source, source_id, created_at)) out.push_back(std::move(*found));
    // Json keeps object keys in ascending order, which is the walk's order.
    for (const auto& [key, nested] : value.items()) {
      collect_found(nested, source, source_id, created_at, out, depth + 1);
    }
  }
}

// The resources in the messages from `from` on of the sessions `in_query` takes, in store order.
template <class InQuery>
void found_in_messages(const store::AppStore& store, std::size_t from, InQuery& in_query, std::vector<FoundResource>& found) {
  for (std::size_t i = from; i < store.chat_messages.size(); ++i) {
    const auto& message = store.chat_messages[i];
    if (!in_query(message.session_id)) continue;
    if (message.attachment) {
      collect_found(*message.attachment, "user_attachment", message.id, message.created_at, found, 0);
    }
    if (message.metadata) {
      collect_found(*message.metadata, "message_metadata", message.id, message.created_at, found, 0);
    }
  }
}

// The same for the tool results from `from` on.
template <class InQuery>
void found_in_tool_results(const store::AppStore& store, std::size_t from, InQuery& in_query,
                           std::vector<FoundResource>& found) {
  for (std::size_t i = from; i < store.session_tool_results.size(); ++i) {
    const auto& result = store.session_tool_results[i];
    if (!in_query(result.session_id) || !result.payload) continue;
    collect_found(*result.payload, "tool_result", result.call_id, std::to_string(result.updated_at), found, 0);
  }
}

// The resources in the records of the sessions `in_query` takes, in store order:
// messages first, then tool results.
template <class InQuery>
std::vector<FoundResource> found_in_store(const store::AppStore& store, InQuery in_query) {
  std::vector<FoundResource> found;
  found_in_messages(store, 0, in_query, found);
  found_in_tool_results(store, 0, in_query, found);
  return found;
}

// De-duplicated by reference (the first one kept; an empty reference never), then
// newest first by the "createdAt" text; equal texts keep their order.
std::vector<const FoundResource*> listed_resources(const std::vector<FoundResource>& found) {
  std::vector<const FoundResource*> items;
  std::unordered_set<std::string_view> seen;
  for (const FoundResource& item : found) {
    if (item.reference.empty() || !seen.insert(item.reference).second) continue;
    items.push_back(&item);
  }
  std::stable_sort(items.begin(), items.end(), [](const FoundResource* a, const FoundResource* b) {
    return a->created_at > b->created_at;
  });
  return items;
}

std::optional<std::string> prompt_section_of(const std::vector<const FoundResource*>& items, std::size_t limit) {
  std::string section(kPromptHeader);
  bool any = false;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    const FoundResource& item = *items[i];
    section += "\n- id=";
    section += item.id;
    section += "; kind=";
    section += listed_kind(item);
    section += "; source=";
    section += item.source;
    section += "; name=";
    section += item.name;
    section += "; reference=";
    section += item.reference;
    section += "; recommendedUsage=";
    section += usage_line(item.kind);
    any = true;
  }
  if (!any) return std::nullopt;
  return section;
}

}  // namespace

std::optional<Json> session_resource_from_object(const Json& object, std::string_view source,
                                                 std::string_view source_id, std::string_view created_at) {
  auto found = found_resource(object, source, source_id, created_at);
  if (!found) return std::nullopt;
  return item_value(*found);
}

void collect_session_resources_from_value(const Json& value, std::string_view source, std::string_view source_id,
                                          std::string_view created_at, std::vector<Json>& out, std::size_t depth) {
  std::vector<FoundResource> found;
  collect_found(value, source, source_id, created_at, found, depth);
  for (const FoundResource& item : found) out.push_back(item_value(item));
}

Json session_resources_value_for_session(const store::AppStore& store, std::string_view session_id,
                                         bool include_child_sessions, std::optional<std::size_t> limit,
                                         const std::optional<std::string>& kind_filter,
                                         const std::optional<std::string>& search_text) {
  const auto ids = session_ids_for_query(store.chat_sessions, session_id, include_child_sessions);
  const std::vector<FoundResource> found = found_in_store(
      store, [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
  std::vector<Json> items;
  for (const FoundResource* item : listed_resources(found)) items.push_back(item_value(*item));

  if (kind_filter && !is_blank(*kind_filter)) {
    const std::string filter(trim_text(*kind_filter));
    std::erase_if(items, [&](const Json& item) {
      return !equals_ignore_ascii_case(string_field(item, "kind"), filter) &&
             !string_field(item, "mimeType").starts_with(filter);
    });
  }
  if (search_text && !is_blank(*search_text)) {
    const std::string needle = ascii_lower(trim_text(*search_text));
    std::erase_if(items, [&](const Json& item) {
      return ascii_lower(dump_compact(item)).find(needle) == std::string::npos;
    });
  }
  const std::size_t total = items.size();
  if (limit && *limit != 0 && items.size() > *limit) items.resize(*limit);

  Json result = Json::object();
  result["success"] = true;
  result["sessionId"] = std::string(session_id);
  result["total"] = total;
  result["items"] = Json(std::move(items));
  return result;
}

namespace {

// Whether a record belongs to the session or to one of its child sessions. The child
// sessions are looked for only once a record of another session comes up: the
// session's own records need no walk of every session.
class InSessionQuery {
 public:
  InSessionQuery(const store::AppStore& store, std::string_view session_id) : store_(store), session_id_(session_id) {}
  bool operator()(const std::string& id) {
    if (id == session_id_) return true;
    if (!ids_) ids_ = session_ids_for_query(store_.chat_sessions, session_id_, true);
    return std::find(ids_->begin(), ids_->end(), id) != ids_->end();
  }

 private:
  const store::AppStore& store_;
  std::string_view session_id_;
  std::optional<std::vector<std::string>> ids_;
};

// What the walk found in one session's records up to a write of the store, kept so the
// next call walks only the records added since. A turn asks for the section every
// round, and otherwise walked the session's whole history and every payload in it again.
struct KeptWalk {
  std::uint64_t store = 0;
  std::uint64_t writes = 0;
  std::string session_id;
  std::size_t messages_walked = 0;
  std::size_t results_walked = 0;
  std::string last_message_id;  // of the last message walked, a check that it still stands there
  std::string last_result_id;
  std::vector<FoundResource> from_messages;
  std::vector<FoundResource> from_results;
  // What `listed_resources` gives for the two, kept in step with them: the positions of
  // the finds listed (those in messages counted first), and the references they hold.
  std::vector<std::size_t> listed;
  std::unordered_set<std::string> listed_references;
  std::size_t listed_messages = 0;  // the finds of each list taken in
  std::size_t listed_results = 0;
  std::uint64_t used = 0;
};

const FoundResource& found_at(const KeptWalk& walk, std::size_t at) {
  return at < walk.from_messages.size() ? walk.from_messages[at] : walk.from_results[at - walk.from_messages.size()];
}

// Takes the finds added since into the kept listing, as `listed_resources` would list
// them all: a reference found again is passed over, and a new one goes after those as
// new as it (it was found after them). A find among the messages comes before every
// tool result's, so new ones there list everything again.
void list_new_finds(KeptWalk& walk) {
  if (walk.listed_messages != walk.from_messages.size()) {
    walk.listed.clear();
    walk.listed_references.clear();
    walk.listed_messages = 0;
    walk.listed_results = 0;
  }
  auto take = [&walk](std::size_t at) {
    const FoundResource& item = found_at(walk, at);
    if (item.reference.empty() || !walk.listed_references.insert(item.reference).second) return;
    auto place = std::upper_bound(walk.listed.begin(), walk.listed.end(), at, [&walk](std::size_t a, std::size_t b) {
      return found_at(walk, a).created_at > found_at(walk, b).created_at;
    });
    walk.listed.insert(place, at);
  };
  for (; walk.listed_messages < walk.from_messages.size(); ++walk.listed_messages) take(walk.listed_messages);
  for (; walk.listed_results < walk.from_results.size(); ++walk.listed_results) {
    take(walk.from_messages.size() + walk.listed_results);
  }
}

constexpr std::size_t kKeptWalks = 4;

struct KeptWalks {
  std::mutex lock;
  std::array<KeptWalk, kKeptWalks> walks;
  std::uint64_t uses = 0;
};

KeptWalks& kept_walks() {
  static auto* kept = new KeptWalks();  // never destroyed: a turn may still ask while the process exits
  return *kept;
}

// The records walked still stand where they stood: nothing before them was removed or
// put in between.
bool still_in_place(const store::AppStore& store, const KeptWalk& walk) {
  if (walk.messages_walked > store.chat_messages.size()) return false;
  if (walk.results_walked > store.session_tool_results.size()) return false;
  if (walk.messages_walked > 0 && store.chat_messages[walk.messages_walked - 1].id != walk.last_message_id) {
    return false;
  }
  return walk.results_walked == 0 || store.session_tool_results[walk.results_walked - 1].id == walk.last_result_id;
}

}  // namespace

std::optional<std::string> session_resources_prompt_for_session(const store::AppStore& store, std::string_view session_id,
                                                                std::size_t limit) {
  if (limit == 0) return std::nullopt;
  // Walked afresh on every call, so the section always shows the session as the store
  // holds it at this moment.
  InSessionQuery in_query(store, session_id);
  const std::vector<FoundResource> found = found_in_store(store, in_query);
  return prompt_section_of(listed_resources(found), limit);
}

std::optional<std::string> session_resources_prompt_for_session(const store::AppStore& store, std::string_view session_id,
                                                                std::size_t limit,
                                                                const persistence::StoreWriteMark& mark) {
  if (limit == 0) return std::nullopt;
  if (mark.store == 0) return session_resources_prompt_for_session(store, session_id, limit);
  KeptWalks& kept = kept_walks();
  std::lock_guard lock(kept.lock);
  KeptWalk* walk = nullptr;
  for (KeptWalk& candidate : kept.walks) {
    if (candidate.store == mark.store && candidate.session_id == session_id) walk = &candidate;
  }
  // Only what the store's writes since the last walk added is walked: the kept part holds
  // while every one of them said it left the session's records alone or only added to
  // their ends. Any other write (one that changed a record in place, removed one, or did
  // not say what it touched) walks the session afresh.
  const bool continues = walk && still_in_place(store, *walk) &&
                         persistence::session_records_only_appended_since(mark.store, walk->writes, mark.writes,
                                                                          session_id);
  if (!walk) {
    walk = &*std::min_element(kept.walks.begin(), kept.walks.end(),
                              [](const KeptWalk& a, const KeptWalk& b) { return a.used < b.used; });
  }
  if (!continues) {
    *walk = KeptWalk{};
    walk->store = mark.store;
    walk->session_id = std::string(session_id);
  }
  InSessionQuery in_query(store, session_id);
  found_in_messages(store, walk->messages_walked, in_query, walk->from_messages);
  found_in_tool_results(store, walk->results_walked, in_query, walk->from_results);
  walk->writes = mark.writes;
  walk->messages_walked = store.chat_messages.size();
  walk->results_walked = store.session_tool_results.size();
  walk->last_message_id = store.chat_messages.empty() ? std::string() : store.chat_messages.back().id;
  walk->last_result_id = store.session_tool_results.empty() ? std::string() : store.session_tool_results.back().id;
  walk->used = ++kept.uses;
  list_new_finds(*walk);
  std::vector<const FoundResource*> items;
  for (std::size_t i = 0; i < walk->listed.size() && i < limit; ++i) items.push_back(&found_at(*walk, walk->listed[i]));
  return prompt_section_of(items, limit);
}

std::vector<fs::path> session_reference_search_roots(const AppState& state) {
  std::vector<fs::path> roots;
  if (auto workspace = workspace::workspace_root(state)) {
    roots.push_back(*workspace);
    roots.push_back(*workspace / ".vantor" / "chat-attachments");
    roots.push_back(*workspace / ".vantor" / "media");
  }
  if (auto store_folder = workspace::store_root(state)) {
    roots.push_back(*store_folder / "tmp" / "chat-inline-attachments");
    roots.push_back(*store_folder / "media");
  }
  return roots;
}

Result<std::vector<std::string>> resolve_session_file_reference_inputs(const AppState& state,
                                                                       std::string_view session_id,
                                                                       const std::vector<std::string>& references) {
  if (references.empty()) return references;
  const auto roots = session_reference_search_roots(state);
  return persistence::with_store(state, [&](const store::AppStore& store) {
    std::vector<std::string> resolved;
    resolved.reserve(references.size());
    for (const auto& reference : references) {
      resolved.push_back(resolve_session_file_reference_input_from_store(store, session_id, reference, roots));
    }
    return resolved;
  });
}

std::string resolve_session_file_reference_input_from_store(const store::AppStore& store, std::string_view session_id,
                                                            std::string_view reference,
                                                            const std::vector<fs::path>& search_roots) {
  const std::string trimmed(trim_text(reference));
  if (trimmed.empty()) return trimmed;
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://") || trimmed.starts_with("data:")) {
    return trimmed;
  }
  if (exists_quietly(fs::path(trimmed))) return trimmed;
  const std::string file_name(trim_text(utf8_last_component(trimmed).value_or(trimmed)));

  const auto messages = chat_messages_for_session(store, session_id);
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (!message->attachment) continue;
    if (auto found = resolve_reference_from_value_tree(*message->attachment, trimmed, file_name, search_roots)) {
      return *found;
    }
  }
  const auto results = tool_results_for_session(store, session_id);
  for (auto result = results.rbegin(); result != results.rend(); ++result) {
    if (!result->payload) continue;
    if (auto found = resolve_reference_from_value_tree(*result->payload, trimmed, file_name, search_roots)) {
      return *found;
    }
  }
  for (const auto& root : search_roots) {
    if (auto found = resolve_reference_from_dir(root, trimmed)) return *found;
  }
  return trimmed;
}

std::optional<std::string> resolve_reference_from_value_tree(const Json& value, std::string_view reference,
                                                             std::string_view reference_file_name,
                                                             const std::vector<fs::path>& search_roots,
                                                             std::size_t depth) {
  if (depth > kResourceWalkMaxDepth) return std::nullopt;
  if (value.is_array()) {
    for (const Json& element : value) {
      if (auto found = resolve_reference_from_value_tree(element, reference, reference_file_name, search_roots, depth + 1)) {
        return found;
      }
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;

  const auto plain_path = text_of(value, "path");
  std::optional<std::string> absolute =
      first_text(value, std::array<std::string_view, 2>{"absolutePath", "originalAbsolutePath"});
  if (!absolute && plain_path && is_absolute_path(*plain_path)) absolute = plain_path;
  std::optional<std::string> relative =
      first_text(value, std::array<std::string_view, 3>{"workspaceRelativePath", "toolPath", "relativePath"});
  if (!relative && plain_path && !is_absolute_path(*plain_path)) relative = plain_path;
  std::optional<std::string> url = text_of(value, "previewUrl");
  if (!url) url = text_of(value, "localUrl");

  std::vector<std::string> names;
  for (std::string_view key : {"name", "title", "label"}) {
    if (auto name = text_of(value, key)) names.push_back(std::move(*name));
  }
  if (absolute) {
    if (auto name = utf8_last_component(*absolute)) names.push_back(std::move(*name));
  }
  if (relative) {
    if (auto name = utf8_last_component(*relative)) names.push_back(std::move(*name));
  }
  if (url) {
    std::string_view before_query = *url;
    before_query = before_query.substr(0, before_query.find('?'));
    const auto slash = before_query.rfind('/');
    const std::string_view segment =
        trim_text(slash == std::string_view::npos ? before_query : before_query.substr(slash + 1));
    if (!segment.empty()) names.emplace_back(segment);
  }
  const bool matches = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return name == reference || name == reference_file_name;
  });
  if (matches) {
    if (absolute) return absolute;
    if (relative) {
      for (const auto& root : search_roots) {
        if (auto found = resolve_reference_from_dir(root, *relative)) return found;
      }
    } else if (url) {
      if (url->starts_with("file://")) return url->substr(7);
      return url;
    }
  }
  for (const auto& [key, nested] : value.items()) {
    if (auto found = resolve_reference_from_value_tree(nested, reference, reference_file_name, search_roots, depth + 1)) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_reference_from_dir(const fs::path& folder, std::string_view reference) {
  const fs::path joined = folder / fs::path(std::string(reference));
  if (exists_quietly(joined)) return path_text(joined);
  if (auto component = last_component(reference)) {
    const fs::path by_name = folder / fs::path(*component);
    if (exists_quietly(by_name)) return path_text(by_name);
  }
  return std::nullopt;
}

}  // namespace vantor::session_runtime
