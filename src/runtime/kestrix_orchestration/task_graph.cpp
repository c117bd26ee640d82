/*
 * Builds the step graph of a content run from keywords in its goal. The lower-cased goal gives a
 * platform and a content format, these and further keywords give four flags, the flags choose the
 * nodes, and the edges are then derived from the node ids alone. A run follows either the note
 * line (topic, note_architecture, copy) or the line of insight and script; video and visual steps,
 * publishing and compliance are added around it. Data passes forward through return values and
 * nothing is shared between calls, apart from what the id and clock helpers use.
 */
#include "runtime/kestrix_orchestration/task_graph.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"

namespace vantor::runtime::kestrix_orchestration {

namespace {

using Keywords = std::initializer_list<std::string_view>;

// Both members only refer to text and lists written in the call to first_match. A row must not be
// kept beyond that call, because the array behind its keyword list is gone by then.
struct KeywordRow {
  std::string_view value;
  Keywords keywords;
};

// Plain byte search with no word boundaries: "post" is also found inside "poster". An empty
// keyword would match every text, and an empty keyword list matches none.
bool contains_any(std::string_view text, Keywords keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [text](std::string_view keyword) { return text.find(keyword) != std::string_view::npos; });
}

// The first row, top to bottom, with a keyword in the text decides.
std::optional<std::string> first_match(std::string_view text, std::initializer_list<KeywordRow> rows) {
  // Row order decides, not the position in the text: for a goal naming 抖音 first and 小红书 second,
  // the platform is still "xiaohongshu", because its row is higher.
  for (const auto& row : rows) {
    if (contains_any(text, row.keywords)) return std::string(row.value);
  }
  return std::nullopt;
}

// The keywords must be lower case, since they are compared with the lowered goal: "B站" is found as
// "b站". A goal gets one platform at most, even if it names several.
std::optional<std::string> detect_platform(std::string_view lowered) {
  return first_match(lowered, {
                                  {"xiaohongshu", {"小红书", "xiaohongshu", "rednote"}},
                                  {"douyin", {"抖音", "douyin", "tiktok"}},
                                  {"bilibili", {"b站", "bilibili", "哔哩哔哩"}},
                                  {"youtube", {"youtube", "油管"}},
                              });
}

// Video words come before the long-form ones, so "长视频" is a short video.
std::optional<std::string> detect_content_format(std::string_view lowered) {
  // The narrower image rows stand above the general note row. "小红书图文笔记" matches both 图文 and 小红书
  // and becomes "xhs_image_text"; with the rows swapped it would be "xhs_article".
  return first_match(lowered, {
                                  {"short_video", {"口播", "短视频", "视频", "分镜", "粗剪"}},
                                  {"xhs_image_assets", {"配图", "生成图", "生成图片", "封面图", "图片资产"}},
                                  {"xhs_image_text", {"图文", "多图", "轮播", "卡片", "carousel"}},
                                  {"xhs_article", {"小红书", "xiaohongshu", "rednote", "笔记", "帖子", "post"}},
                                  {"long_form", {"长稿", "长文"}},
                              });
}

// The choices that shape the graph. The rule to keep is that note_line and video are never both
// true, because the video steps take their input from the script node, which the note line does
// not have.
struct GraphFlags {
  bool video = false;
  bool publish_wish = false;
  bool note_line = false;
  bool visual = false;
};

GraphFlags graph_flags(std::string_view lowered, const std::optional<std::string>& platform,
                       const std::optional<std::string>& format) {
  auto format_is = [&format](std::string_view value) { return format && *format == value; };
  GraphFlags flags;
  // The order of the assignments matters: note_line reads video, and visual reads note_line. The
  // word 素材 counts as video here without being a format keyword, so "整理素材做图文" has the format
  // "xhs_image_text" and yet sets both video and visual.
  flags.video = format_is("short_video") || contains_any(lowered, {"分镜", "素材", "粗剪", "视频"});
  flags.publish_wish = contains_any(lowered, {"发布", "标题", "封面", "标签", "正文", "publish"});
  // A note-like format is enough without the platform: "写一篇笔记" names none, but its format
  // "xhs_article" selects the note line. Video wins over both, so "把抖音视频改成小红书笔记" has the platform
  // "xiaohongshu" and still goes through the script.
  bool xiaohongshu = (platform && *platform == "xiaohongshu") || format_is("xhs_image_assets") ||
                     format_is("xhs_image_text") || format_is("xhs_article");
  flags.note_line = xiaohongshu && !flags.video;
  // The image formats ask for visuals by themselves; other goals need an image word and the note
  // line. "小红书封面" has the format "xhs_article" and gets visuals through 封面.
  flags.visual = format_is("xhs_image_text") || format_is("xhs_image_assets") ||
                 (flags.note_line && contains_any(lowered, {"配图", "图片", "封面", "图文", "多图", "卡片"}));
  return flags;
}

// Nodes are listed in an order in which each step comes after the steps it depends on. A blank
// goal sets no flag and yields research, insight, script, editor and review; "小红书图文笔记" yields
// eleven nodes. The ids are also written out in graph_edges, so renaming one here means renaming
// it there.
std::vector<KestrixTaskNode> graph_nodes(const GraphFlags& flags, bool has_platform) {
  using enum KestrixAgentId;
  std::vector<KestrixTaskNode> nodes;
  nodes.push_back(node("research", "整理资料与证据", research_agent,
                       {"research.collect_recent_references", "research.extract_claims"}, {"ResearchBrief"},
                       "ResearchBrief"));
  if (flags.note_line) {
    nodes.push_back(node("topic", "生成小红书选题 brief", topic_agent,
                         {"xhs.topic_brief", "xhs.search_keyword_plan", "insight.idea_score"}, {"XhsTopicBrief"},
                         "XhsTopicBrief"));
    nodes.push_back(node("note_architecture", "设计小红书笔记结构", note_architect_agent,
                         {"xhs.note_architecture", "xhs.carousel_page_plan"}, {"XhsNoteArchitecture"},
                         "XhsNoteArchitecture"));
    nodes.push_back(node("copy", "生成小红书文案包", copy_agent,
                         {"xhs.copy_package", "script.xiaohongshu_note", "script.hook_variants"},
                         {"XhsCopyPackage"}, "XhsCopyPackage"));
  } else {
    nodes.push_back(node("insight", "生成创作 brief", insight_agent,
                         {"insight.topic_cluster", "insight.brief_from_references"}, {"CreativeBrief"},
                         "CreativeBrief"));
    nodes.push_back(node("script", "生成脚本或文案", script_agent,
                         {"script.short_video_script", "script.hook_variants"}, {"ScriptDocument"},
                         "ScriptDocument"));
  }
  if (flags.video) {
    nodes.push_back(node("storyboard", "拆解分镜和镜头需求", storyboard_agent,
                         {"storyboard.scene_breakdown", "storyboard.shot_list"}, {"Storyboard"}, "Storyboard"));
    nodes.push_back(node("media", "匹配素材并生成粗剪计划", media_agent,
                         {"media.asset_match", "media.rough_cut_plan"}, {"MediaPlan"}, "MediaPlan"));
  }
  if (flags.visual) {
    nodes.push_back(node("visual_direction", "制定小红书视觉 brief", visual_director_agent,
                         {"xhs.visual_brief", "xhs.cover_direction", "image.prompt_pack"}, {"XhsVisualBrief"},
                         "XhsVisualBrief"));
    nodes.push_back(node("image_assets", "生成或匹配小红书配图", image_agent,
                         {"image.generate_assets", "image.asset_match", "xhs.image_manifest"},
                         {"XhsImageAssets"}, "XhsImageAssets"));
    nodes.push_back(node("layout", "生成小红书图文排版", layout_agent,
                         {"xhs.carousel_layout", "xhs.cover_text_safety"}, {"XhsCarouselLayout"},
                         "XhsCarouselLayout"));
  }
  nodes.push_back(node("editor", "检查并修正稿件", editor_agent, {"editor.fact_check", "editor.voice_consistency"},
                       {"ProjectPatch"}, "ProjectPatch"));
  // A named platform is enough to add publishing, even when the goal has no publishing word.
  if (flags.publish_wish || has_platform) {
    nodes.push_back(node("publish", "生成平台发布包", publish_agent,
                         {"publish.title_variants", "publish.cover_copy", "publish.platform_package"},
                         {"PublishPackage"}, "PublishPackage"));
  }
  if (flags.note_line) {
    nodes.push_back(node("compliance", "检查小红书平台风险", compliance_agent,
                         {"xhs.compliance_check", "editor.fact_check"}, {"ComplianceReport"}, "ComplianceReport"));
  }
  nodes.push_back(node("review", "质检并生成学习候选", review_agent,
                       {"review.run_quality_review", "review.learning_candidate_extract"},
                       {"ReviewAgentOutput", "LearningCandidates"}, "ReviewAgentOutput"));
  return nodes;
}

// Reads the graph back from its node ids instead of taking the flags, so an edge group depends on
// what was really added. A blank goal gives four edges in one chain; "小红书图文笔记" gives fourteen.
std::vector<KestrixTaskEdge> graph_edges(const std::vector<KestrixTaskNode>& nodes) {
  auto has = [&nodes](std::string_view id) {
    return std::any_of(nodes.begin(), nodes.end(), [id](const KestrixTaskNode& n) { return n.id == id; });
  };
  using enum KestrixTaskDependencyType;
  std::vector<KestrixTaskEdge> edges;
  // Does not check its ends. Callers must know that both nodes exist, here from ids that
  // graph_nodes adds together.
  auto link = [&edges](std::string_view from, std::string_view to, KestrixTaskDependencyType type) {
    edges.push_back(KestrixTaskEdge{std::string(from), std::string(to), type});
  };
  // Only for the visual steps: after the video line they have no copy or note structure
  // to draw on, and an edge naming a missing node would hand the step an upstream
  // output that never comes.
  auto link_if_present = [&](std::string_view from, std::string_view to, KestrixTaskDependencyType type) {
    if (has(from) && has(to)) link(from, to, type);
  };

  const bool topic = has("topic");
  const bool storyboard = has("storyboard");
  const bool media = has("media");
  const bool visual_direction = has("visual_direction");
  const bool layout = has("layout");
  const bool publish = has("publish");
  const bool compliance = has("compliance");

  // The topic node stands for the whole note line, as it is added together with note_architecture
  // and copy. Without it, insight and script are certain to be there.
  if (topic) {
    link("research", "topic", requires_output);
    link("topic", "note_architecture", requires_output);
    link("note_architecture", "copy", requires_output);
    link("copy", "editor", requires_output);
  } else {
    link("research", "insight", requires_output);
    link("insight", "script", requires_output);
    link("script", "editor", requires_output);
  }
  if (storyboard) {
    // Relies on video excluding the note line: a storyboard node implies a script node. The media
    // node is added together with the storyboard.
    link("script", "storyboard", requires_output);
    link("storyboard", "media", requires_output);
    link("media", "editor", optional_context);
  }
  if (visual_direction) {
    link_if_present("copy", "visual_direction", requires_output);
    link_if_present("note_architecture", "visual_direction", optional_context);
    link("visual_direction", "image_assets", requires_output);
    link("image_assets", "layout", requires_output);
    link_if_present("copy", "layout", optional_context);
    link("layout", "editor", optional_context);
  }
  // In addition to the optional edge into the editor, so that the review depends on the media plan
  // directly.
  if (media) link("media", "review", requires_review);
  if (layout && publish) link("layout", "publish", optional_context);
  if (publish) {
    link("editor", "publish", requires_output);
    // Compliance goes between publish and review, so the direct edge from publish to review is
    // used only without it.
    if (compliance) {
      link("publish", "compliance", requires_review);
      link("compliance", "review", requires_review);
    } else {
      link("publish", "review", requires_review);
    }
  } else {
    link("editor", "review", requires_review);
  }
  return edges;
}

}  // namespace

KestrixTaskNode node(std::string_view id, std::string_view title, KestrixAgentId agent,
                     std::vector<std::string> skill_ids, std::vector<std::string> required_artifacts,
                     std::string_view output_schema) {
  KestrixTaskNode task_node;
  task_node.id = std::string(id);
  task_node.title = std::string(title);
  task_node.agent_id = agent;
  task_node.skill_ids = std::move(skill_ids);
  task_node.required_artifacts = std::move(required_artifacts);
  task_node.output_schema = std::string(output_schema);
  task_node.status = KestrixTaskNodeStatus::pending;
  return task_node;
}

KestrixTaskGraph build_kestrix_task_graph(std::string_view goal) {
  KestrixTaskGraph graph;
  graph.goal = std::string(trim_text(goal));
  // Only this copy is lowered; graph.goal keeps the user's spelling, merely trimmed.
  const std::string lowered = http_utils::text::unicode_lower(graph.goal);
  graph.platform = detect_platform(lowered);
  graph.content_format = detect_content_format(lowered);
  const GraphFlags flags = graph_flags(lowered, graph.platform, graph.content_format);
  graph.nodes = graph_nodes(flags, graph.platform.has_value());
  // Must follow the nodes, since the edges are worked out from their ids.
  graph.edges = graph_edges(graph.nodes);
  graph.id = make_id("kestrix-graph");
  graph.created_at = now_iso();
  return graph;
}

}  // namespace vantor::runtime::kestrix_orchestration
