#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat_turn/execution_contract.h"

namespace vantor::chat_turn {
namespace {

TEST(InteractiveExecution, MissingStepsFollowTheTableOrder) {
  InteractiveExecutionProgress progress;
  EXPECT_TRUE(InteractiveExecutionContract{}.missing_steps(progress).empty());

  InteractiveExecutionContract contract;
  contract.require_source_read = contract.require_profile_read = contract.require_save =
      contract.require_voice_speech = true;
  const std::vector<std::string> all = {"读取素材真实文件", "读取 AI 用户档案", "调用 Write(manuscripts://current) 保存稿件",
                                        "调用 voice.speech 生成音频"};
  EXPECT_EQ(contract.missing_steps(progress), all);
  progress.saved = true;
  EXPECT_EQ(contract.missing_steps(progress),
            (std::vector<std::string>{"读取素材真实文件", "读取 AI 用户档案", "调用 voice.speech 生成音频"}));
  progress.source_read = progress.profile_read = progress.speech_generated = true;
  EXPECT_TRUE(contract.missing_steps(progress).empty());
}

TEST(InteractiveExecution, SaveResultPath) {
  struct Case {
    const char* result;
    std::optional<std::string> path;
  };
  for (const auto& [result, path] : {
           Case{R"({"data":null,"filePath":"top.md"})", std::nullopt},
           Case{R"({"data":{"filePath":"  ","newPath":" b.md "}})", "b.md"},
           Case{R"({"data":{"path":7,"projectPath":"p","contentPath":"c"}})", "p"},
           Case{R"({"contentPath":"c.md"})", "c.md"},
           Case{R"({"data":"x"})", std::nullopt},
           Case{R"([])", std::nullopt},
       }) {
    EXPECT_EQ(manuscript_save_result_path(Json::parse(result)), path) << result;
  }
}

TEST(InteractiveExecution, SavedFinalSummary) {
  EXPECT_EQ(authoring_saved_final_summary("posts\\./drafts/a.md", "\n  \r\n###\n## 春日 穿搭 \nbody"),
            "已完成创作并保存为稿件。\n\n- 标题：春日 穿搭\n- 稿件：[a.md](<manuscripts://posts/drafts/a.md>)");
  EXPECT_EQ(authoring_saved_final_summary("x/b>c.md", "  \n\n"),
            "已完成创作并保存为稿件。\n\n- 标题：b>c.md\n- 稿件：[b>c.md](<manuscripts://x/b%3Ec.md>)");
  EXPECT_EQ(authoring_saved_final_summary("x/..", "# T"),
            "已完成创作并保存为稿件。\n\n- 标题：T\n- 稿件：[x/..](<manuscripts://x/..>)");
  EXPECT_EQ(authoring_saved_final_summary("", ""), "已完成创作并保存为稿件。\n\n- 标题：\n- 稿件：[](<manuscripts://>)");
}

TEST(InteractiveExecution, ContractFromMetadata) {
  struct Case {
    const char* metadata;
    bool source, profile, save, voice;
    std::optional<std::string> artifact;
    bool present;  // metadata_has_interactive_execution_contract
  };
  for (const auto& c : std::vector<Case>{
           {R"({"taskHints":{"requireSave":true,"saveArtifact":" md "}})", false, false, true, false, "md", true},
           {R"({"taskHints":{"requireSave":"true","requireSourceRead":1,"saveArtifact":"  "}})", false, false, false,
            false, std::nullopt, false},
           {R"({"taskHints":{"requireSourceRead":true,"requireProfileRead":true,"requireVoiceSpeech":true}})", true,
            true, false, true, std::nullopt, true},
           {R"({"contextType":"generation-agent","generationTarget":"audio"})", false, false, false, true, std::nullopt,
            true},
           {R"({"contextType":"generation-agent","generationTarget":"Audio"})", false, false, false, false,
            std::nullopt, false},
           {R"({"contextType":"generation-agent","generationTarget":" audio"})", false, false, false, false,
            std::nullopt, false},
           {R"({"taskHints":"requireSave","contextType":"generation-agent","generationTarget":"audio"})", false, false,
            false, true, std::nullopt, true},
           {R"({"taskHints":{"requireVoiceSpeech":false},"contextType":"generation-agent","generationTarget":"audio"})",
            false, false, false, true, std::nullopt, true},
           {R"(null)", false, false, false, false, std::nullopt, false},
           {R"(["taskHints"])", false, false, false, false, std::nullopt, false},
       }) {
    const Json metadata = Json::parse(c.metadata);
    const InteractiveExecutionContract contract = interactive_execution_contract_from_metadata(metadata);
    EXPECT_EQ(contract.require_source_read, c.source) << c.metadata;
    EXPECT_EQ(contract.require_profile_read, c.profile) << c.metadata;
    EXPECT_EQ(contract.require_save, c.save) << c.metadata;
    EXPECT_EQ(contract.require_voice_speech, c.voice) << c.metadata;
    EXPECT_EQ(contract.save_artifact, c.artifact) << c.metadata;
    EXPECT_EQ(contract.active(), c.present) << c.metadata;
    EXPECT_EQ(metadata_has_interactive_execution_contract(metadata), c.present) << c.metadata;
  }
}

TEST(InteractiveExecution, ClearingRemovesTheContractAndRoutingHintsOnly) {
  Json metadata = {{"intent", "x"}};
  EXPECT_TRUE(clear_interactive_execution_contract_metadata(metadata));
  EXPECT_EQ(metadata, Json::object());

  metadata = Json{{"taskIntent", "keep"}, {"contextId", "c"}};
  EXPECT_FALSE(clear_interactive_execution_contract_metadata(metadata));
  EXPECT_EQ(metadata, (Json{{"taskIntent", "keep"}, {"contextId", "c"}}));

  Json every = Json{{"taskIntent", 1}};
  for (std::string_view key : interactive_execution_contract_keys()) every[std::string(key)] = nullptr;
  EXPECT_EQ(every.size(), 24u);  // 23 distinct keys and the kept one
  EXPECT_TRUE(clear_interactive_execution_contract_metadata(every));
  EXPECT_EQ(every, (Json{{"taskIntent", 1}}));

  Json text = "intent";
  EXPECT_FALSE(clear_interactive_execution_contract_metadata(text));
  EXPECT_EQ(text, "intent");
}

}  // namespace
}  // namespace vantor::chat_turn
