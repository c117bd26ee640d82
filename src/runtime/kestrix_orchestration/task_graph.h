#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/kestrix_orchestration/records.h"

namespace vantor::runtime::kestrix_orchestration {

// The task graph of one Kestrix content run, chosen by keywords of the goal: the target
// platform ("xiaohongshu", "douyin", "bilibili", "youtube") and content format
// ("short_video", "xhs_image_assets", "xhs_image_text", "xhs_article", "long_form")
// found in the trimmed, lower-cased goal decide which agent steps run and how they are
// linked. Never fails: any goal, the blank one included, gives at least five nodes
// (research, a brief, a draft, editor, review), all "pending". The graph id is
// "kestrix-graph-<ms>", unique within the process; `createdAt` is the time it was made.
// Edges always join two nodes of the graph.
KestrixTaskGraph build_kestrix_task_graph(std::string_view goal);

// A pending node holding copies of the given texts.
KestrixTaskNode node(std::string_view id, std::string_view title, KestrixAgentId agent,
                     std::vector<std::string> skill_ids, std::vector<std::string> required_artifacts,
                     std::string_view output_schema);

}  // namespace vantor::runtime::kestrix_orchestration
