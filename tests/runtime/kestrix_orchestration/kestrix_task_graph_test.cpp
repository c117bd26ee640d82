/*
 * Feeds goal sentences, Chinese and English, to build_kestrix_task_graph and checks the plan that
 * comes back: platform, content format, ordered nodes and typed edges. Two helpers flatten a graph
 * into strings, so a whole node or edge list is compared in one step and order counts. The tests
 * move from the choice of steps over many goals to exact edge lists, then to node contents and the
 * JSON form, and last to ids, timestamps and the node() factory. They share only the constant node
 * lists.
 */
#include "runtime/kestrix_orchestration/task_graph.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock_pin.h"

namespace vantor::runtime::kestrix_orchestration {
namespace {

std::vector<std::string> kestrix_graph_node_ids(const KestrixTaskGraph& graph) {
  std::vector<std::string> ids;
  for (const auto& task_node : graph.nodes) ids.push_back(task_node.id);
  return ids;
}

std::vector<std::string> kestrix_graph_edge_texts(const KestrixTaskGraph& graph) {
  std::vector<std::string> texts;
  for (const auto& edge : graph.edges)
    texts.push_back(edge.from + ">" + edge.to + ":" + std::string(to_text(edge.dependency_type)));
  return texts;
}

using Ids = std::vector<std::string>;
// In the lists below research opens and review closes the order. A publish step sits straight
// after editor, and in the note lists compliance stands between it and review.
const Ids kPlainNodes{"research", "insight", "script", "editor", "review"};
const Ids kPlainPublishNodes{"research", "insight", "script", "editor", "publish", "review"};
const Ids kNoteNodes{"research", "topic", "note_architecture", "copy", "editor", "compliance", "review"};
const Ids kNotePublishNodes{"research", "topic", "note_architecture", "copy", "editor", "publish", "compliance",
                            "review"};
const Ids kNoteVisualNodes{"research", "topic", "note_architecture", "copy", "visual_direction", "image_assets",
                           "layout", "editor", "compliance", "review"};
const Ids kNoteVisualPublishNodes{"research", "topic",  "note_architecture", "copy",       "visual_direction",
                                  "image_assets", "layout", "editor",            "publish", "compliance", "review"};
// The video steps go between script and editor. When visual steps are present too, they follow
// media as a block, so the two lines do not interleave.
const Ids kVideoNodes{"research", "insight", "script", "storyboard", "media", "editor", "review"};
const Ids kVideoPublishNodes{"research", "insight", "script", "storyboard", "media", "editor", "publish", "review"};
const Ids kVideoVisualNodes{"research", "insight", "script", "storyboard", "media", "visual_direction",
                            "image_assets", "layout", "editor", "review"};
const Ids kVideoVisualPublishNodes{"research",     "insight", "script", "storyboard", "media", "visual_direction",
                                   "image_assets", "layout",  "editor", "publish",    "review"};

// Platform and format are judged apart: "小红书视频" keeps xiaohongshu as its platform yet gets the
// video nodes and no compliance step. In these rows a platform brings a publish node, and "PUBLISH
// a long essay" shows that wording alone can bring one too.
TEST(KestrixTaskGraph, GoalsChoosePlatformFormatAndSteps) {
  struct Case {
    std::string goal;
    std::optional<std::string> platform, format;
    // Refers to one of the namespace-scope lists, which outlive the table; a temporary list given
    // here would dangle.
    const Ids& nodes;
    std::size_t edges;
  };
  // Some rows settle precedence: with both 抖音 and 小红书 in the goal the platform is xiaohongshu, and
  // "B站长视频" becomes short_video, not long_form. "生成配图素材" has an image format but no platform, and
  // gets the video and visual steps together.
  const std::vector<Case> cases{
      {"写一篇小红书笔记", "xiaohongshu", "xhs_article", kNotePublishNodes, 7},
      {"帮我做一个抖音口播视频", "douyin", "short_video", kVideoPublishNodes, 9},
      {"小红书封面配图", "xiaohongshu", "xhs_image_assets", kNoteVisualPublishNodes, 14},
      {"写一篇长文", std::nullopt, "long_form", kPlainNodes, 4},
      {"发布到YouTube", "youtube", std::nullopt, kPlainPublishNodes, 5},
      {"", std::nullopt, std::nullopt, kPlainNodes, 4},
      {" \t\n ", std::nullopt, std::nullopt, kPlainNodes, 4},
      {"B站长视频", "bilibili", "short_video", kVideoPublishNodes, 9},
      {"小红书视频", "xiaohongshu", "short_video", kVideoPublishNodes, 9},
      {"写一篇笔记", std::nullopt, "xhs_article", kNoteNodes, 5},
      {"做一组图文卡片", std::nullopt, "xhs_image_text", kNoteVisualNodes, 11},
      {"生成配图素材", std::nullopt, "xhs_image_assets", kVideoVisualNodes, 11},
      {"生成配图素材并发布", std::nullopt, "xhs_image_assets", kVideoVisualPublishNodes, 13},
      {"做一个视频的分镜", std::nullopt, "short_video", kVideoNodes, 8},
      {"poster design", std::nullopt, "xhs_article", kNoteNodes, 5},
      {"RedNote plan", "xiaohongshu", "xhs_article", kNotePublishNodes, 7},
      {"PUBLISH a long essay", std::nullopt, std::nullopt, kPlainPublishNodes, 5},
      {"TikTok 视频", "douyin", "short_video", kVideoPublishNodes, 9},
      {"抖音和小红书都发", "xiaohongshu", "xhs_article", kNotePublishNodes, 7},
      {"哔哩哔哩", "bilibili", std::nullopt, kPlainPublishNodes, 5},
      {"油管长稿", "youtube", "long_form", kPlainPublishNodes, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goal);
    KestrixTaskGraph graph = build_kestrix_task_graph(c.goal);
    EXPECT_EQ(graph.platform, c.platform);
    EXPECT_EQ(graph.content_format, c.format);
    EXPECT_EQ(kestrix_graph_node_ids(graph), c.nodes);
    // Five is the length of the shortest list, kPlainNodes, so even a blank goal must yield that
    // many steps.
    EXPECT_GE(graph.nodes.size(), 5u);
    EXPECT_EQ(graph.edges.size(), c.edges);
    // A set drops duplicates, so equal sizes show that the expected ids are unique. The same set
    // then catches an edge to a step this graph does not have, such as publish when the goal
    // brings no publishing.
    std::set<std::string> ids(c.nodes.begin(), c.nodes.end());
    EXPECT_EQ(ids.size(), c.nodes.size());
    for (const auto& edge : graph.edges) {
      EXPECT_TRUE(ids.contains(edge.from)) << edge.from;
      EXPECT_TRUE(ids.contains(edge.to)) << edge.to;
    }
    for (const auto& task_node : graph.nodes) {
      EXPECT_EQ(task_node.status, KestrixTaskNodeStatus::pending);
      // ASSERT is used because front() on an empty vector is undefined; a failure here ends the
      // test and leaves the later goals unchecked.
      ASSERT_FALSE(task_node.required_artifacts.empty());
      EXPECT_EQ(task_node.required_artifacts.front(), task_node.output_schema);
    }
  }
}

TEST(KestrixTaskGraph, EdgesFollowTheirGroupsInOrder) {
  // Edges come out by group, not as a walk along the graph: copy>editor stands with the main
  // chain, ahead of the visual edges, and the publish and compliance edges close the list.
  EXPECT_EQ(kestrix_graph_edge_texts(build_kestrix_task_graph("小红书封面配图")),
            (Ids{"research>topic:requires_output", "topic>note_architecture:requires_output",
                 "note_architecture>copy:requires_output", "copy>editor:requires_output",
                 "copy>visual_direction:requires_output", "note_architecture>visual_direction:optional_context",
                 "visual_direction>image_assets:requires_output", "image_assets>layout:requires_output",
                 "copy>layout:optional_context", "layout>editor:optional_context", "layout>publish:optional_context",
                 "editor>publish:requires_output", "publish>compliance:requires_review",
                 "compliance>review:requires_review"}));
  // media feeds two later steps with different strength: optional context for editor, a review
  // requirement for review.
  EXPECT_EQ(kestrix_graph_edge_texts(build_kestrix_task_graph("抖音视频")),
            (Ids{"research>insight:requires_output", "insight>script:requires_output",
                 "script>editor:requires_output", "script>storyboard:requires_output",
                 "storyboard>media:requires_output", "media>editor:optional_context", "media>review:requires_review",
                 "editor>publish:requires_output", "publish>review:requires_review"}));
  // After the video line the visual steps keep only the edges between nodes that exist.
  EXPECT_EQ(kestrix_graph_edge_texts(build_kestrix_task_graph("生成配图素材")),
            (Ids{"research>insight:requires_output", "insight>script:requires_output",
                 "script>editor:requires_output", "script>storyboard:requires_output",
                 "storyboard>media:requires_output", "media>editor:optional_context",
                 "visual_direction>image_assets:requires_output", "image_assets>layout:requires_output",
                 "layout>editor:optional_context", "media>review:requires_review", "editor>review:requires_review"}));

  // Without a publish step the compliance node is still among the nodes, as kNoteNodes shows, but
  // no edge enters or leaves it. Code that walks only the edges would miss it.
  KestrixTaskGraph note = build_kestrix_task_graph("写一篇笔记");
  for (const auto& edge : note.edges) {
    EXPECT_NE(edge.from, "compliance");
    EXPECT_NE(edge.to, "compliance");
  }
}

TEST(KestrixTaskGraph, NodesCarryTheirAgentsSkillsAndArtifacts) {
  // Outer blanks are trimmed from the stored goal while case and the inner space stay. RedNote and
  // 图文 select the note line with visual steps, so index 1 is topic and index 4 is
  // visual_direction.
  KestrixTaskGraph graph = build_kestrix_task_graph("  RedNote 图文  ");
  EXPECT_EQ(graph.goal, "RedNote 图文");
  Json value = to_json(graph);
  EXPECT_EQ(value["nodes"][1].dump(),
            R"({"agentId":"topic_agent","id":"topic","outputSchema":"XhsTopicBrief",)"
            R"("requiredArtifacts":["XhsTopicBrief"],)"
            R"("skillIds":["xhs.topic_brief","xhs.search_keyword_plan","insight.idea_score"],)"
            R"("status":"pending","title":"生成小红书选题 brief"})");
  const KestrixTaskNode& review = graph.nodes.back();
  EXPECT_EQ(review.agent_id, KestrixAgentId::review_agent);
  EXPECT_EQ(review.required_artifacts, (Ids{"ReviewAgentOutput", "LearningCandidates"}));
  EXPECT_EQ(graph.nodes[4].agent_id, KestrixAgentId::visual_director_agent);

  KestrixTaskGraph blank = build_kestrix_task_graph("   ");
  EXPECT_EQ(blank.goal, "");
  // A goal that names neither platform nor format reads as null for both in the JSON.
  Json blank_value = to_json(blank);
  EXPECT_TRUE(blank_value["platform"].is_null());
  EXPECT_TRUE(blank_value["contentFormat"].is_null());
}

TEST(KestrixTaskGraph, IdAndCreatedAtComeFromTheClock) {
  {
    // The id and created_at both derive from the pinned milliseconds. The braces end the pin
    // before the next graphs are built.
    ScopedClockPin pin(1'700'000'000'123);
    KestrixTaskGraph graph = build_kestrix_task_graph("写一篇长文");
    EXPECT_EQ(graph.id, "kestrix-graph-1700000000123");
    EXPECT_EQ(graph.created_at, "1700000000123");
  }
  // Two calls can fall within one millisecond of the running clock, and their ids must differ all
  // the same.
  KestrixTaskGraph first = build_kestrix_task_graph("a");
  KestrixTaskGraph second = build_kestrix_task_graph("a");
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.id.rfind("kestrix-graph-", 0), 0u);

  // node() does not derive artifacts from the output schema: an empty list stays empty. A caller
  // that wants the schema name at the front of the list has to pass it.
  KestrixTaskNode made = node("n", "t", KestrixAgentId::media_agent, {"media.asset_match"}, {}, "MediaPlan");
  EXPECT_EQ(made.status, KestrixTaskNodeStatus::pending);
  EXPECT_TRUE(made.required_artifacts.empty());
  EXPECT_EQ(made.skill_ids, (Ids{"media.asset_match"}));
}

}  // namespace
}  // namespace vantor::runtime::kestrix_orchestration
