#include "tool_names/tool_packs.h"

#include <gtest/gtest.h>

namespace vantor::tool_names {
namespace {

std::vector<std::string> as_strings(std::span<const std::string_view> names) {
  return {names.begin(), names.end()};
}

TEST(ToolPacks, NamesAndModesSelectTheirPacks) {
  struct Case {
    std::string_view name;
    std::optional<ToolPack> by_name;
    ToolPack for_mode;
  };
  const Case cases[] = {
      {"wander", ToolPack::wander, ToolPack::wander},
      {"team", ToolPack::default_, ToolPack::default_},
      {"chatroom", ToolPack::default_, ToolPack::default_},
      {"", std::nullopt, ToolPack::default_},
      {" Editor ", ToolPack::editor, ToolPack::default_},
      {"editor", ToolPack::editor, ToolPack::default_},
      {"video-editor", ToolPack::editor, ToolPack::editor},
      {"AUDIO-EDITOR", ToolPack::editor, ToolPack::editor},
      {"manuscript_editor", ToolPack::manuscript_editor, ToolPack::manuscript_editor},
      {"image_generation", ToolPack::image_generation, ToolPack::image_generation},
      {"background-maintenance", ToolPack::background_maintenance, ToolPack::background_maintenance},
      {"background_maintenance", std::nullopt, ToolPack::default_},
      {"Knowledge", ToolPack::knowledge, ToolPack::knowledge},
      {"diagnostics", ToolPack::diagnostics, ToolPack::diagnostics},
      {"unknown", std::nullopt, ToolPack::default_},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack_by_name(c.name), c.by_name) << "'" << c.name << "'";
    EXPECT_EQ(pack_for_runtime_mode(c.name), c.for_mode) << "'" << c.name << "'";
  }
}

TEST(ToolPacks, EachPackListsItsToolsInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(as_strings(internal_tool_names(ToolPack::wander)), V({"resource"}));
  EXPECT_EQ(as_strings(model_facing_tool_names(ToolPack::wander)), V({"Read", "List", "Search"}));
  EXPECT_EQ(as_strings(internal_tool_names(ToolPack::default_)), V({"shell", "resource", "workflow"}));
  EXPECT_EQ(as_strings(model_facing_tool_names(ToolPack::default_)),
            V({"Read", "List", "Search", "Write", "Operate", "shell"}));
  EXPECT_EQ(as_strings(internal_tool_names(ToolPack::manuscript_editor)), V({"workflow"}));
  EXPECT_EQ(as_strings(model_facing_tool_names(ToolPack::manuscript_editor)), V({"Write"}));
  EXPECT_EQ(as_strings(model_facing_tool_names(ToolPack::image_generation)),
            V({"Read", "List", "Search", "Operate", "shell"}));
  EXPECT_EQ(as_strings(internal_tool_names(ToolPack::background_maintenance)), V({"shell", "workflow"}));
  EXPECT_EQ(as_strings(internal_tool_names(ToolPack::editor)),
            V({"shell", "resource", "workflow", "editor"}));
  EXPECT_EQ(as_strings(internal_tool_names(ToolPack::diagnostics)),
            V({"shell", "resource", "workflow", "editor"}));
  EXPECT_EQ(tool_pack_name(ToolPack::image_generation), "image-generation");
}

TEST(ToolPacks, DefaultDirectNamespacesWithHints) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view mode;
    std::optional<std::string_view> hint;
    V expected;
  };
  const V team = {"team.session", "team.member", "team.task", "assets", "memory",
                  "skills", "image", "manuscripts", "video_analysis", "voice"};
  const Case cases[] = {
      {"knowledge", std::nullopt, {"assets", "memory", "skills"}},
      {" Knowledge ", std::nullopt, team},
      {"knowledge", " VIDEO ", {"video", "assets", "memory", "skills"}},
      {"team", "voice", {"voice", "team.session", "team.member", "team.task", "assets", "memory",
                         "skills", "image", "manuscripts", "video_analysis"}},
      {"knowledge", "video_analysis", {"assets", "memory", "skills"}},
      {"knowledge", "video-analysis", {"video_analysis", "assets", "memory", "skills"}},
      {"knowledge", "", {"assets", "memory", "skills"}},
      {"wander", std::nullopt,
       {"assets", "memory", "skills", "image", "manuscripts", "video_analysis", "voice"}},
      {"kestrix", "scheduled-task",
       {"kestrix.task", "memory", "kestrix.profile", "image", "video_analysis", "voice", "video",
        "manuscripts", "assets", "skills"}},
      {"audio-editor", "cover",
       {"image", "video_analysis", "generation.job", "video", "voice", "assets",
        "cli_runtime.execution", "skills"}},
      {"image_generation", "search",
       {"assets", "image", "generation.job", "video_analysis", "skills", "voice"}},
      {"background-maintenance", std::nullopt,
       {"runtime", "runtime.tasks", "kestrix.task", "cli_runtime.execution", "settings"}},
      {"manuscript-editor", std::nullopt, team},
      {"", std::nullopt, team},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_direct_namespaces(c.mode, c.hint), c.expected)
        << "'" << c.mode << "' hint '" << c.hint.value_or("(none)") << "'";
  }
}

}  // namespace
}  // namespace vantor::tool_names
