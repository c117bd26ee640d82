/*
 * Checks the writing-style skill as text and as a file. The text tests build a skill from scores
 * and labels, split it into lines and compare single lines or whole sections, and they also check
 * how a model's answer is accepted or refused. The file tests use a temporary workspace to see
 * when the default is written, that a generated skill survives later calls, and how a failed write
 * is reported. Section lookups rely on each heading being followed directly by its lines and then
 * by an empty line or the end of the text.
 */
#include "kestrix_profile/writing_style_skill.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "support/temp_home.h"

namespace vantor::kestrix_profile {
namespace writing_style_skill_testing {

// Returns one more line than there are newlines: "a\n" gives "a" and an empty line, and empty text
// gives a single empty line. The line counts in the tests depend on this.
std::vector<std::string> skill_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// The lines that follow the heading `heading`, up to the next empty line or the end.
std::vector<std::string> section(const std::string& text, std::string_view heading) {
  auto lines = skill_lines(text);
  std::vector<std::string> body;
  bool inside = false;
  for (const auto& line : lines) {
    // The heading is tested last in each round, so it is not taken into the body itself. A heading
    // that is absent, or followed at once by an empty line, gives an empty body.
    if (inside && line.empty()) break;
    if (inside) body.push_back(line);
    if (line == heading) inside = true;
  }
  return body;
}

// Cases change single members through designated initializers, which C++ requires in declaration
// order, so moving a member here can break the tables below.
struct Scores {
  std::int64_t c = 50, p = 50, v = 50, a = 50, e = 50, s = 50, t = 50;
  std::string opening = "hook";
};

// The account, role and structure labels stay fixed whatever the scores are, so a case that
// changes a score sees only the lines chosen by that score. The opening label is matched exactly:
// "Observational" gets the hook label.
std::string skill_for(const Scores& x) {
  return build_space_writing_style_skill(x.c, x.p, x.v, x.a, x.e, x.s, x.t, "纯内容账号", "专业顾问", "框架与故事平衡",
                                         x.opening, x.opening == "observational" ? "偏观察式开头" : "偏强判断钩子");
}

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace writing_style_skill_testing

namespace {

using namespace writing_style_skill_testing;

TEST(KestrixWritingStyleSkillText, MiddleScoresGiveTheBalancedVariantOfEverySection) {
  const std::string text = skill_for(Scores{});
  const auto lines = skill_lines(text);
  // 45 fixed lines, then 3, 3, 2, 2+1, 2+1, 3 and 2 chosen lines with their headings and
  // blank lines, the forbidden words and the self-check.
  ASSERT_EQ(lines.size(), 88u);
  // Fixed positions are read from here on, which the fatal size check above makes valid.
  EXPECT_EQ(lines[0], "---");
  EXPECT_EQ(lines[6],
            "contextNote: 当前空间存在一份可按需激活的 writing-style。写作前先读取用户档案和创作者档案，理解自媒体创作目标、目标读者、内容边界和长期风格。当前空间风格画像为 "
            "内容与商业平衡，人设与品牌平衡，框架与故事平衡；经营模式 纯内容账号；账号角色 专业顾问。");
  EXPECT_NE(lines[7].find("input={})` 获取档案包"), std::string::npos) << lines[7];
  EXPECT_TRUE(lines[7].ends_with("写作任务应体现 内容与商业平衡，人设与品牌平衡，框架与故事平衡；开头方式 偏强判断钩子；转化表达 中性转化。"));
  EXPECT_EQ(lines[9], "maxPromptChars: 3200");
  EXPECT_EQ(lines[11], "# Writing Style");
  EXPECT_EQ(lines[16], "- 经营重心: 内容 50 / 商业 50");
  EXPECT_EQ(lines[22], "- 情绪温度: 冷静与感染平衡");
  EXPECT_EQ(lines[44], "## 经营方向");
  // The structure and opening labels arrive here as they were passed in, closing the section after
  // its chosen lines.
  EXPECT_EQ(section(text, "## 正文推进").back(), "当前空间偏好：框架与故事平衡，开头方式：偏强判断钩子。");
  EXPECT_EQ(section(text, "## 语言与情绪").back(), "统一维持 `专业顾问` 这类账号姿态，不要一会像顾问一会像促销员。");
  EXPECT_EQ(lines.back(), "- 有没有为了转化牺牲信任，或为了内容感完全忽略商业目标。");
  EXPECT_NE(text.back(), '\n');
}

TEST(KestrixWritingStyleSkillText, SectionBandsSwitchAtThirtyAndSeventy) {
  struct Case {
    Scores scores;
    std::string_view heading;
    std::size_t index;
    std::string_view line;
  };
  // The edges belong to the outer bands: c at 70 gives the strong variant, 69 and 31 the middle
  // one, and 30 the weak one. Some lines depend on two scores. With s at 70, the third line of the
  // conversion section changes between c at 40 and 41, while with c at 70 the third line of the
  // direction section changes between s at 69 and 70.
  const Case cases[] = {
      {Scores{.c = 70, .s = 69}, "## 经营方向", 2, "即使整体偏商业，也不要整篇只剩推销，必须保留可信的信息量和判断过程。"},
      {Scores{.c = 70, .s = 70}, "## 经营方向", 2, "CTA 可以明确，直接写清楚适合谁、为什么现在行动、下一步怎么做。"},
      {Scores{.c = 69}, "## 经营方向", 0, "内容与商业并重。每条内容既要有真实信息量，也要让商业目标自然可见。"},
      {Scores{.c = 30}, "## 经营方向", 0, "内容优先。先解决问题、提供判断或建立认知，再考虑露出产品与服务。"},
      {Scores{.c = 31}, "## 经营方向", 0, "内容与商业并重。每条内容既要有真实信息量，也要让商业目标自然可见。"},
      {Scores{.c = 40, .s = 70}, "## 转化表达", 2,
       "虽然整体内容偏重，但既然 CTA 已经设为显性，就只在最有资格收口的段落明确推动，不要全篇持续逼单。"},
      {Scores{.c = 41, .s = 70}, "## 转化表达", 2, "偏商业空间里，允许更早埋入成交线索，但正文仍然要先建立信任。"},
      {Scores{.s = 30}, "## 转化表达", 0, "转化表达默认弱化。更适合把产品、服务或动作埋在结尾补充、案例细节或自然延伸里。"},
      {Scores{.p = 70}, "## 信任来源与角色姿态", 1,
       "对外角色按 `专业顾问` 经营，文案里要让读者感到这是一个有明确判断的人在做推荐。"},
      {Scores{.v = 70}, "## 标题与开头", 2, "标题可以更强调反差、错误认知和结果导向，但不能只剩刺激性词语。"},
      {Scores{.v = 30}, "## 爆发力与长期一致性", 0, "一致性优先。优先维护长期识别度、稳定语汇和统一表达姿态。"},
      {Scores{.opening = "observational"}, "## 标题与开头", 0,
       "开头优先从一个真实观察、复盘片段、样本比较或具体场景切入。"},
      {Scores{.opening = "Observational"}, "## 标题与开头", 0,
       "开头优先结论先行、误区先打破、矛盾先抛出。前 1 到 2 句就要出现核心判断。"},
      {Scores{.t = 70}, "## 正文推进", 0, "正文优先用框架拆解。尽早给结论，再用分层、步骤、判断标准把内容撑开。"},
      {Scores{.a = 30, .e = 70}, "## 语言与情绪", 1, "允许更有情绪感染力的词和节奏，但不要写成廉价煽动或喊口号。"},
      {Scores{.a = 30}, "## 语言与情绪", 0, "语气偏亲近自然。允许更口语、更像真实交流，但不能因此失去判断力。"},
  };
  for (const auto& [scores, heading, index, line] : cases) {
    auto body = section(skill_for(scores), heading);
    // Vector indexing is unchecked, so a section that is too short must end the test before the
    // next line.
    ASSERT_GT(body.size(), index) << heading;
    EXPECT_EQ(body[index], line) << heading << " c=" << scores.c << " s=" << scores.s << " " << scores.opening;
  }
}

TEST(KestrixWritingStyleSkillText, ModelAnswersAreCheckedForFrontMatterAndTitle) {
  struct Case {
    std::string_view answer;
    std::string_view outcome;  // the accepted text, or the error
    bool accepted;
  };
  // A surrounding fence and outer whitespace are removed before the checks, so a fence with
  // nothing inside counts as empty. The dashes have to open the remaining text: in the third row
  // they come after the title, and the front matter counts as missing. A title other than "#
  // Writing Style" is refused as well.
  const Case cases[] = {
      {"```markdown\n---\nname: x\n---\n# Writing Style\nbody\n```", "---\nname: x\n---\n# Writing Style\nbody", true},
      {"\n\n  ---\na: b\n---\n# Writing Style", "---\na: b\n---\n# Writing Style", true},
      {"# Writing Style\n---", "模型返回的 writing-style 技能缺少 frontmatter", false},
      {"---\na: b\n---\n# Style", "模型返回的 writing-style 技能缺少主标题", false},
      {" \n\t ", "模型返回的 writing-style 技能为空", false},
      {"```\n```", "模型返回的 writing-style 技能为空", false},
  };
  for (const auto& [answer, outcome, accepted] : cases) {
    auto result = normalize_generated_skill_markdown(answer);
    ASSERT_EQ(result.has_value(), accepted) << answer;
    // The check above has settled which side the result holds, so the matching one, value or
    // error, can be read here.
    EXPECT_EQ(accepted ? *result : result.error().message(), outcome) << answer;
  }
}

class KestrixWritingStyleSkillFile : public ::testing::Test {
 protected:
  KestrixWritingStyleSkillFile() {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  std::filesystem::path skill_file() const { return home.home() / "ws" / "skills" / "writing-style" / "SKILL.md"; }

  // Declared first so that it is destroyed last, after the AppState that keeps its file inside
  // this folder.
  testing::TempHome home;
  std::unique_ptr<AppState> state;
};

TEST_F(KestrixWritingStyleSkillFile, TheDefaultIsWrittenOnceAndNeverReplacesASkill) {
  auto first = ensure_kestrix_space_writing_style_skill(*state);
  ASSERT_TRUE(first) << first.error();
  // The result itself says that the call worked; the bool inside says whether it wrote the file,
  // so the second call succeeds with false.
  EXPECT_TRUE(*first);
  const std::string written = read_file_text(skill_file());
  EXPECT_EQ(written, default_space_writing_style_skill());
  ASSERT_EQ(skill_lines(written).size(), 46u);
  EXPECT_EQ(skill_lines(written)[11], "# Writing Style");

  auto again = ensure_kestrix_space_writing_style_skill(*state);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  // A generated skill stays, and the catalogue lists the workspace skill.
  auto generated = write_kestrix_space_writing_style_skill(*state, skill_for(Scores{}));
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_EQ(*generated, skill_file());
  ASSERT_TRUE(ensure_kestrix_space_writing_style_skill(*state));
  EXPECT_EQ(read_file_text(skill_file()), skill_for(Scores{}));
  // A skill that is not listed, and one listed without a scope, both give empty text, which fails
  // the comparison with "workspace".
  auto listed = persistence::with_store(*state, [](const store::AppStore& store) {
    for (const auto& skill : store.skills) {
      if (skill.name == "writing-style") return skill.source_scope.value_or("");
    }
    return std::string();
  });
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, "workspace");
}

TEST_F(KestrixWritingStyleSkillFile, AWriteFailureIsReported) {
  // A file where the skill folder should be makes the write fail with the system's text.
  std::filesystem::create_directories(home.home() / "ws" / "skills");
  std::ofstream(home.home() / "ws" / "skills" / "writing-style") << "x";
  auto result = write_kestrix_space_writing_style_skill(*state, "---\n# Writing Style");
  ASSERT_FALSE(result);
  // The wording comes from the system and can differ between platforms, so only its presence is
  // checked.
  EXPECT_FALSE(result.error().message().empty());
}

}  // namespace
}  // namespace vantor::kestrix_profile
