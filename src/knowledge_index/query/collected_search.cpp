#include "knowledge_index/query/collected_search.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/glob.h"
#include "base/text_helpers.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/passage_search.h"
#include "knowledge_index/query_profile.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "knowledge_index/query/file_walk.h"
#include "knowledge_index/query/scope.h"
#include "knowledge_index/query/source_search.h"
#include "workspace/loaders/knowledge_loaders.h"
#include "workspace/loaders/knowledge_notes.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index::query {

namespace fs = std::filesystem;
namespace blocks = knowledge_index::document_blocks;

namespace {

// The texts of a filter member: one text or a list of them, each trimmed, blanks left out.
std::set<std::string> filter_texts(const Json& member) {
  std::set<std::string> texts;
  auto add = [&texts](const Json& value) {
    if (!value.is_string()) return;
    const auto text = trim_text(value.get_ref<const std::string&>());
    if (!text.empty()) texts.emplace(text);
  };
  if (member.is_array()) {
    for (const Json& value : member) add(value);
  } else {
    add(member);
  }
  return texts;
}

struct Filters {
  std::set<std::string> kinds;
  std::set<std::string> sources;

  bool takes(std::string_view kind, std::string_view id) const {
    return (kinds.empty() || kinds.contains(std::string(kind))) &&
           (sources.empty() || sources.contains(std::string(id)));
  }
};

// Captures of a web page; every other note is the creator's own or a post she kept.
bool is_web_clip(const store::KnowledgeNoteRecord& note) {
  static const std::set<std::string, std::less<>> kClipKinds{"link-article", "webpage",      "article",
                                                             "wechat-article", "zhihu-answer", "zhihu-article"};
  return note.capture_kind && kClipKinds.contains(trim_text(*note.capture_kind));
}

std::string_view document_source_kind(std::string_view source_kind) {
  return source_kind == "copied-file" ? "file" : "document";
}

struct SourceCopy {
  std::string id;
  std::string name;
  std::string kind;
  fs::path root;
};

struct StoreCopy {
  std::vector<SourceCopy> sources;
  std::vector<blocks::CollectedPassage> media;  // one per media item: its caption
};

void add_passages(std::vector<blocks::CollectedPassage>& out, const blocks::CollectedPassage& like,
                  std::string_view text) {
  if (trim_text(text).empty()) return;
  auto passages = blocks::passages_of_text(like, text);
  std::move(passages.begin(), passages.end(), std::back_inserter(out));
}

// The passages of the notes, clips and saved videos of the workspace's knowledge folder,
// read from their folders as the index reads them, with the kind of each item.
void add_folder_passages(AppState& state, const Filters& filters, std::vector<blocks::CollectedPassage>& out,
                         std::unordered_map<std::string, std::string>& kinds) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return;
  const fs::path knowledge = *workspace / "knowledge";
  for (const store::YoutubeVideoRecord& video : workspace::loaders::load_youtube_videos_from_fs(knowledge)) {
    if (!video.subtitle_content || !filters.takes("media", video.id)) continue;
    kinds.emplace(video.id, "media");
    blocks::CollectedPassage like;
    like.item_id = video.id;
    like.source_name = "YouTube";
    like.title = video.title;
    // The subtitle is known by its kind: the folder may keep it under another name.
    like.root_path = video.folder_path.value_or("");
    like.relative_path = "subtitle.txt";
    add_passages(out, like, *video.subtitle_content);
  }
  for (const store::KnowledgeNoteRecord& note : workspace::loaders::load_knowledge_notes_from_fs(knowledge)) {
    const std::string kind = is_web_clip(note) ? "clip" : "note";
    if (!filters.takes(kind, note.id)) continue;
    kinds.emplace(note.id, kind);
    blocks::CollectedPassage like;
    like.item_id = note.id;
    like.source_name = note.site_name.value_or("");
    like.title = note.title;
    const fs::path folder = note.folder_path.value_or("");
    like.root_path = folder.empty() ? std::string() : utf8_lossy(folder.string());
    like.relative_path = "content.md";
    like.absolute_path = folder.empty() ? std::string() : utf8_lossy((folder / "content.md").string());
    // A note without a body of its own is found by its title.
    add_passages(out, like, trim_text(note.content).empty() ? std::string_view(note.title) : note.content);
    if (note.transcript) {
      like.relative_path = "transcript.txt";
      like.absolute_path = folder.empty() ? std::string() : utf8_lossy((folder / "transcript.txt").string());
      add_passages(out, like, *note.transcript);
    }
  }
}

Result<StoreCopy> copy_store(AppState& state, const Filters& filters) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    StoreCopy copy;
    for (const auto& source : store.document_sources) {
      const std::string kind(document_source_kind(source.kind));
      if (filters.takes(kind, source.id)) copy.sources.push_back({source.id, source.name, kind, source.root_path});
    }
    for (const auto& asset : store.media_assets) {
      if (!filters.takes("media", asset.id)) continue;
      // Title and caption stand together, one passage.
      std::string caption;
      for (const auto* part : {&asset.title, &asset.prompt}) {
        if (!*part || trim_text(**part).empty()) continue;
        if (!caption.empty()) caption += " ";
        caption += trim_text(**part);
      }
      if (caption.empty()) continue;
      blocks::CollectedPassage item;
      item.item_id = asset.id;
      item.title = asset.title.value_or("");
      item.relative_path = asset.relative_path.value_or(asset.id);
      item.absolute_path = asset.absolute_path.value_or("");
      item.text = std::move(caption);
      copy.media.push_back(std::move(item));
    }
    return copy;
  });
}

// A hit outside the block table, with the keys a block hit has that it can fill.
Json passage_hit_value(const blocks::DocumentBlockHit& hit) {
  return Json{{"absolutePath", hit.absolute_path.empty() ? Json() : Json(hit.absolute_path)},
              {"anchorIds", Json::array()},
              {"blockId", nullptr},
              {"blockType", hit.block_type},
              {"documentId", hit.document_id},
              {"lineEnd", hit.line_end},
              {"lineStart", hit.line_start},
              {"page", nullptr},
              {"passage", hit.text ? Json(*hit.text) : Json()},
              {"path", hit.relative_path},
              {"retrievalLanes", hit.retrieval_lanes},
              {"rootPath", hit.root_path.empty() ? Json() : Json(hit.root_path)},
              {"sectionPath", nullptr},
              {"snippet", hit.snippet},
              {"sourceId", hit.source_id},
              {"sourceName", hit.source_name.empty() ? Json() : Json(hit.source_name)},
              {"title", hit.title ? Json(*hit.title) : Json()},
              {"totalScore", hit.total_score}};
}

}  // namespace

Result<JsonAnswer> execute_collected_search(AppState& state, const KnowledgeSearchRequest& request,
                                            const std::string& query) {
  namespace qp = knowledge_index::query_profile;
  const std::size_t limit = parse_usize(request.limit, 20, 100);
  const std::size_t snippet_chars = parse_usize(request.snippet_chars, 220, 800);
  const qp::QueryProfile profile = qp::build_query_profile(query);
  const bool hybrid = searches_hybrid(profile, request);
  const Filters filters{filter_texts(request.kinds), filter_texts(request.source_ids)};
  // The media library's catalogue is read into the store when first asked for, as the
  // media list does; one that cannot be read leaves its captions out of this search.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto copy = copy_store(state, filters);
  if (!copy) return fail(copy.error());

  // What each hit's source or item is, by its id.
  std::unordered_map<std::string, std::string> kinds;
  std::vector<blocks::DocumentBlockHit> hits;
  auto everything = compile_search_pattern("**/*");
  if (!everything) return fail(everything.error());
  for (const SourceCopy& source : copy->sources) {
    kinds.emplace(source.id, source.kind);
    auto found = blocks::search_source_blocks(state, source.id, query, *everything, limit, snippet_chars, hybrid);
    if (!found) return fail(found.error());
    // A source not indexed yet has nothing to give here; its files are found once it is.
    if (!*found) continue;
    const auto hidden = workspace::private_app_folder_inside(state, source.root);
    for (auto& hit : (*found)->hits) {
      if (hidden && workspace::in_folder(*hidden, hit.absolute_path)) continue;
      hits.push_back(std::move(hit));
    }
  }

  std::vector<blocks::CollectedPassage> passages;
  add_folder_passages(state, filters, passages, kinds);
  for (const auto& item : copy->media) {
    kinds.emplace(item.item_id, "media");
    add_passages(passages, item, item.text);
  }
  std::unordered_set<std::string> passage_ids;
  for (auto& hit : blocks::search_passages(passages, query, limit, snippet_chars, hybrid)) {
    passage_ids.insert(hit.block_id);
    hits.push_back(std::move(hit));
  }
  blocks::order_merged_hits(hits, limit);

  // The block hits take their payloads, anchors and all, from the source search's writer,
  // in one call; the others are written here. Both keep the merged order.
  std::vector<blocks::DocumentBlockHit> block_hits;
  for (const auto& hit : hits) {
    if (!passage_ids.contains(hit.block_id)) block_hits.push_back(hit);
  }
  std::vector<Json> block_values;
  if (!block_hits.empty()) {
    auto written = build_hit_payloads_and_evidence_pack(state, block_hits, query, hybrid, profile);
    if (!written) return fail(written.error());
    block_values = std::move(written->first);
  }
  Json values = Json::array();
  std::size_t next_block = 0;
  for (const auto& hit : hits) {
    const bool from_blocks = !passage_ids.contains(hit.block_id);
    Json value = from_blocks && next_block < block_values.size() ? std::move(block_values[next_block++])
                                                                 : passage_hit_value(hit);
    const auto kind = kinds.find(hit.source_id);
    value["kind"] = kind == kinds.end() ? "document" : kind->second;
    value["name"] = utf8_lossy(fs::path(hit.relative_path).filename().string());
    values.push_back(std::move(value));
  }

  const std::string mode = hybrid ? "collected-hybrid" : "collected-lexical";
  Json result = Json::object();
  result["scopeKind"] = "collected";
  result["query"] = query;
  result["kinds"] = Json(std::vector<std::string>(filters.kinds.begin(), filters.kinds.end()));
  result["sourceIds"] = Json(std::vector<std::string>(filters.sources.begin(), filters.sources.end()));
  result["queryProfile"] = qp::query_profile_to_json(profile);
  result["queryPlan"] = build_query_plan_value(profile, hybrid, mode);
  result["searchMode"] = mode;
  result["totalMatches"] = values.size();
  result["hits"] = std::move(values);
  return result;
}

}  // namespace vantor::knowledge_index::query
