/*
 * Checks the path from quick onboarding's form answers to the profile files on disk, with a stub
 * model provider on loopback in place of a real one. The pure steps (reading answers, building the
 * style profile, building prompts) are tested without an app. The tests of saving and completing
 * build a fresh world, in which a managed app is pointed at the stub. Such a test may set the
 * stub's answers before it completes onboarding, then compares the returned result, the files and
 * the prompts the stub recorded. An artifact without a set answer gets an HTTP error, which is how
 * the fallback to templates is brought about.
 */
#include "kestrix_profile/quick_onboarding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_test_support.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/style_axes.h"
#include "kestrix_profile/writing_style_skill.h"
#include "persistence/store_access.h"
#include "runtime/subagents/subagent_provider_support.h"
#include "support/stub_server.h"

namespace vantor::kestrix_profile {
namespace quick_onboarding_testing {

// Binary mode keeps line ends as they are on disk, so texts can be compared byte for byte. A file
// that can't be opened reads as "", the same as an empty one.
std::string read_profile_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The artifact a prompt asks for, by the file its task names.
std::string artifact_of(const std::string& prompt) {
  // The first three match the whole instruction rather than the bare file name, because a later
  // prompt also quotes the earlier documents under headings such as "### Soul.md".
  if (prompt.find("只负责生成 `Soul.md`") != std::string::npos) return "soul";
  if (prompt.find("只负责生成 `user.md`") != std::string::npos) return "user";
  if (prompt.find("只负责生成 `CreatorProfile.md`") != std::string::npos) return "creator_profile";
  if (prompt.find("`writing-style` 技能") != std::string::npos) return "writing_style_skill";
  return "other";
}

// A loopback OpenAI-compatible provider: answers each artifact's prompt with the text
// set for it, or fails with HTTP 400 when none is set. Keeps every prompt it was sent.
struct OnboardingProvider {
  testing::StubServer stub;
  // Guards what the request handler shares with the test's own thread; the handler runs on the
  // stub's side while the test may be reading.
  std::mutex mutex;
  // Keyed by the names artifact_of returns. Fill it before the completion starts, since the
  // handler looks here as requests come in.
  std::map<std::string, std::string> answers;
  std::vector<std::pair<std::string, std::string>> prompts;  // artifact, prompt
  std::vector<Json> tools;  // the "tools" of every request, null when it had none

  OnboardingProvider() {
    stub.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      // A body that is no JSON becomes an empty object: the prompt stays empty, counts as "other"
      // and is refused like any artifact without an answer.
      Json body = parse_json(request.body).value_or(Json::object());
      std::string prompt;
      for (const auto& message : body.value("messages", Json::array())) {
        if (message.value("role", "") == "user" && message.contains("content") && message["content"].is_string()) {
          // Overwritten on each match, so the last user message with plain string content is the
          // one kept.
          prompt = message["content"].get<std::string>();
        }
      }
      // Optional, so that an answer set to an empty text would still be sent as an answer and not
      // turned into a refusal. It is copied under the lock, and the response is written after the
      // lock is released.
      std::optional<std::string> answer;
      {
        std::lock_guard lock(mutex);
        const std::string artifact = artifact_of(prompt);
        prompts.emplace_back(artifact, prompt);
        tools.push_back(body.value("tools", Json()));
        if (auto found = answers.find(artifact); found != answers.end()) answer = found->second;
      }
      if (!answer) {
        response.status = 400;
        response.set_content(R"({"error":{"message":"provider refused"}})", "application/json");
        return;
      }
      subagent_testing::answer_chat_completion(request, response, *answer);
    });
    // One request per connection, so stopping the stub never waits for an idle one.
    stub.server().set_keep_alive_max_count(1);
    // Started once the route and the connection limit are in place; OnboardingWorld reads the
    // stub's address right after this constructor.
    stub.start();
  }
};

struct OnboardingWorld {
  // Must stay declared before `m`: the app's initializer needs the running stub's base URL, and
  // members are destroyed in reverse, so the app goes away while the stub still exists.
  OnboardingProvider provider;
  agent_testing::ManagedApp m{agent_testing::with_model({}, provider.stub.base_url() + "/v1")};

  std::filesystem::path workspace() const { return m.home.root() / "workspace"; }
  std::filesystem::path profile(std::string_view name) const {
    return workspace() / "kestrix" / "profile" / name;
  }
  std::filesystem::path skill_file() const { return workspace() / "skills" / "writing-style" / "SKILL.md"; }
  // The first prompt recorded for the artifact, or "" when it was never asked for. A test that
  // completes twice would still get the prompt of the first run.
  std::string prompt_of(std::string_view artifact) {
    std::lock_guard lock(provider.mutex);
    for (const auto& [kind, prompt] : provider.prompts) {
      if (kind == artifact) return prompt;
    }
    return {};
  }
};

// Whether `line` is one whole line of `text`.
bool has_line(const std::string& text, std::string_view line) {
  // The added line breaks let the first and last lines match too: for the text "a\nb" and the line
  // "b", "\nb\n" is found in "\na\nb\n". A line that merely contains `line` does not match.
  return ("\n" + text + "\n").find("\n" + std::string(line) + "\n") != std::string::npos;
}

}  // namespace quick_onboarding_testing

namespace {

using namespace quick_onboarding_testing;

TEST(KestrixQuickOnboardingAnswers, DefaultsCapsAndChoicesFollowTheForm) {
  // "7" is the update time, passed in as text, so the metadata can be compared exactly below.
  const Json empty = build_quick_onboarding_style_profile(read_quick_onboarding_answers(Json::object()), "7");
  EXPECT_EQ(empty["workspaceMission"]["contentVsCommerce"], 50);
  EXPECT_EQ(empty["businessModel"]["primaryModel"], "content-account");
  EXPECT_EQ(empty["audienceModel"]["rolePosition"], "advisor");
  // Comparing the whole object also fails on a key added to or dropped from this section, so a new
  // preference has to be entered here with its default.
  EXPECT_EQ(empty["writingPreferences"],
            Json::parse(R"({"authorityLevel":50,"ctaIntensity":50,"emotionalTemperature":50,"hookStrength":78,
              "openingStyle":"hook","openingStyleLabel":"偏强判断钩子","salesExplicitness":50,"storyRatio":50,
              "structurePreference":"balanced","structureValue":50})"));
  EXPECT_EQ(empty["metadata"], Json::parse(R"({"generatedSkill":{"name":"writing-style",
              "relativePath":"skills/writing-style/SKILL.md","sourceScope":"workspace"},"updatedAt":"7","version":"mvp-v1"})"));
  EXPECT_EQ(empty["collaborationPreferences"]["executionStyle"], "high_execution_structured_direct");
  // Not an object reads as the empty form.
  EXPECT_EQ(build_quick_onboarding_style_profile(read_quick_onboarding_answers(Json("x")), "7"), empty);

  struct Case {
    Json answers;
    std::string_view section, key;
    Json value;
  };
  // The rows cover both sides of the thresholds (up to 40 is story, from 61 framework) and the
  // clamp to 0..100. storyRatio is the complement of structureValue: 150 is cut to 100, which
  // leaves 0. ctaIntensity follows salesExplicitness, so -4 gives 0. The number 70.0 is a float,
  // not an integer, and falls back to 50. Choices are trimmed but case-sensitive: " observational
  // " counts, "BRAND-COMMERCE" yields the default, as does a number where a choice belongs.
  const Case cases[] = {
      {{{"structureValue", 40}}, "writingPreferences", "structurePreference", "story"},
      {{{"structureValue", 41}}, "writingPreferences", "structurePreference", "balanced"},
      {{{"structureValue", 60}}, "writingPreferences", "structurePreference", "balanced"},
      {{{"structureValue", 61}}, "writingPreferences", "structurePreference", "framework"},
      {{{"structureValue", 150}}, "writingPreferences", "structureValue", 100},
      {{{"structureValue", 150}}, "writingPreferences", "storyRatio", 0},
      {{{"salesExplicitness", -4}}, "writingPreferences", "ctaIntensity", 0},
      {{{"salesExplicitness", 70.0}}, "writingPreferences", "salesExplicitness", 50},
      {{{"openingPreference", " observational "}}, "writingPreferences", "hookStrength", 42},
      {{{"primaryModel", "BRAND-COMMERCE"}}, "businessModel", "primaryModel", "content-account"},
      {{{"primaryModel", "service-conversion"}}, "businessModel", "primaryModelLabel", "高客单服务转化"},
      {{{"rolePosition", "founder"}}, "audienceModel", "rolePositionLabel", "品牌主理人"},
      {{{"rolePosition", 3}}, "audienceModel", "rolePositionLabel", "专业顾问"},
  };
  for (const auto& [answers, section, key, value] : cases) {
    const Json profile = build_quick_onboarding_style_profile(read_quick_onboarding_answers(answers), "7");
    // The profile is const, so looking up a key it lacks is not defined: a row must name a section
    // and key that the profile has.
    EXPECT_EQ(profile[std::string(section)][std::string(key)], value) << answers.dump();
  }
}

TEST(KestrixQuickOnboardingPrompt, UpstreamDocumentsAreTrimmedAndBlankOnesLeftOut) {
  const Json answers{{"contentVsCommerce", 30}};
  auto alone = build_kestrix_initialization_prompt("soul", answers, Json::object(), "TEMPLATE", {});
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->starts_with("你是 Vantor。当前正在执行空间风格初始化后的内部档案更新任务。\n"));
  // The match runs across the section borders on purpose: with no upstream documents, the template
  // heading must come straight after the profile's "{}", leaving no empty section between them.
  EXPECT_NE(alone->find("## 问卷原始答案\n{\n  \"contentVsCommerce\": 30\n}\n\n## 结构化风格画像\n{}\n\n## 写作技能参考模板\n"
                        "TEMPLATE\n\n## 通用约束\n"),
            std::string::npos)
      << *alone;
  EXPECT_TRUE(alone->ends_with("- 文本要具体、可执行、可长期遵守，不能空泛。\n"));

  auto with_upstream = build_kestrix_initialization_prompt(
      "writing_style_skill", answers, Json::object(), "T",
      {{"Soul.md", "  # Soul\nA  \n"}, {"user.md", " \n "}, {"CreatorProfile.md", "# C"}});
  ASSERT_TRUE(with_upstream);
  // Only outer whitespace is trimmed, so the break inside "# Soul\nA" stays. The blank user.md
  // loses its heading as well, and the other two keep the order they were passed in.
  EXPECT_NE(with_upstream->find("{}\n\n## 已生成的上游文档\n### Soul.md\n# Soul\nA\n\n### CreatorProfile.md\n# C\n\n"
                                "## 写作技能参考模板\nT\n"),
            std::string::npos)
      << *with_upstream;

  auto unknown = build_kestrix_initialization_prompt("identity", answers, Json::object(), "T", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported onboarding artifact kind: identity");
}

TEST(KestrixQuickOnboardingProgress, SavesClampTheStepAndKeepTheStart) {
  OnboardingWorld world;
  // Step -3 is below the range and is saved as 0.
  auto first = save_kestrix_mvp_onboarding_progress(*world.m.state, -3, Json{{"structureValue", 20}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["flowMode"], "screen-flow");
  EXPECT_EQ((*first)["version"], 2);
  EXPECT_EQ((*first)["uiFlow"]["draft"]["stepIndex"], 0);
  EXPECT_EQ((*first)["uiFlow"]["draft"]["answers"], Json({{"structureValue", 20}}));
  EXPECT_EQ((*first)["uiFlow"]["summary"], nullptr);
  const Json started = (*first)["startedAt"];
  ASSERT_TRUE(started.is_string());

  // Step 12 is cut to 9, one short of the 10 that a completed onboarding carries, so saving
  // progress can't make the draft look finished. Answers that are no object are saved as {}.
  auto second = save_kestrix_mvp_onboarding_progress(*world.m.state, 12, Json::array());
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["uiFlow"]["draft"]["stepIndex"], 9);
  EXPECT_EQ((*second)["uiFlow"]["draft"]["answers"], Json::object());
  EXPECT_EQ((*second)["startedAt"], started);
  // Reads the file itself, to show that the returned state is also what was stored.
  auto stored = parse_json(read_profile_text(world.profile("onboarding-state.json")));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["uiFlow"]["draft"], (*second)["uiFlow"]["draft"]);

  // A blank start is replaced; a state without "uiFlow" gets the default one.
  Json bare{{"startedAt", "  "}, {"version", 1}};
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next save reads it.
  std::ofstream(world.profile("onboarding-state.json"), std::ios::trunc) << bare.dump();
  auto third = save_kestrix_mvp_onboarding_progress(*world.m.state, 4, Json{{"a", 1}});
  ASSERT_TRUE(third);
  EXPECT_NE((*third)["startedAt"], "  ");
  EXPECT_EQ((*third)["uiFlow"]["summary"], nullptr);
  // The version shows that a default "uiFlow" was put in; a null summary would also be read from a
  // missing key.
  EXPECT_EQ((*third)["uiFlow"]["version"], "mvp-v1");
  EXPECT_EQ((*third)["uiFlow"]["draft"]["stepIndex"], 4);
}

TEST(KestrixQuickOnboardingCompletion, WithoutAModelTheTemplatesAreWrittenAndTheFourFailuresRecorded) {
  OnboardingWorld world;  // the provider answers nothing: every turn fails
  // Mixes usable answers with ones that need repair. 30 means 30 parts commerce to 70 content, and
  // 81 means 81 parts persona to 19 brand. 150 is clamped to 100, the padded choices are trimmed,
  // "Brand-Commerce" misses on case and becomes the content account, and the float 70.0 leaves the
  // default of 50, a neutral sales tone.
  const Json answers{{"contentVsCommerce", 30},        {"personaVsBrand", 81},
                     {"rolePosition", " founder "},    {"openingPreference", " observational "},
                     {"structureValue", 150},          {"primaryModel", "Brand-Commerce"},
                     {"salesExplicitness", 70.0},      {"unknown", true}};
  ::testing::internal::CaptureStderr();
  // Succeeds although the four turns fail: a refused turn is reported in the metadata and on
  // stderr, which is why stderr is captured around the call.
  auto result = complete_kestrix_mvp_onboarding(*world.m.app, *world.m.state, answers);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();

  const Json& profile = (*result)["styleProfile"];
  EXPECT_EQ(profile["metadata"]["generationMode"], "agent-sequential-with-fallback");
  EXPECT_EQ(profile["metadata"]["generationFallbackReason"], "agent_error");
  EXPECT_EQ(profile["metadata"]["generationStrategy"], "kestrix-agent-sequential-artifact-generation");
  const Json& errors = profile["metadata"]["generationErrors"];
  // An assertion that ends the test, because the loop below indexes four entries.
  ASSERT_EQ(errors.size(), 4u) << errors.dump();
  // The order is that in which the artifacts are generated; later prompts build on earlier texts,
  // so it matters beyond the log.
  const char* kinds[] = {"soul:", "user:", "creator_profile:", "writing_style_skill:"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(errors[i].get<std::string>().starts_with(kinds[i])) << errors.dump();
  }
  // The log words two of the names differently from the error entries: "creator profile" for
  // creator_profile and "writing-style" for writing_style_skill.
  for (auto line : {"[kestrix][onboarding] soul agent generation failed: ",
                    "[kestrix][onboarding] user agent generation failed: ",
                    "[kestrix][onboarding] creator profile agent generation failed: ",
                    "[kestrix][onboarding] writing-style agent generation failed: "}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }

  // The four documents are the templates, the skill the generated reference.
  EXPECT_EQ(read_profile_text(world.profile("user.md")),
            "# user.md\n\n## 用户创作档案\n- 空间经营重心: 内容 70 / 商业 30\n- 长期信任来源: 品牌 19 / 人设 81\n"
            "- 账号角色: 品牌主理人\n- 风格偏好摘要: 专业与亲近平衡、冷静与感染平衡、偏框架拆解、偏观察式开头\n"
            "- 转化表达强度: 中性转化\n- 当用户明确给出新的长期偏好时，及时覆盖旧偏好。\n"
            "- 单次任务中的临时要求，不默认升格为长期规则。");
  const std::string creator = read_profile_text(world.profile("CreatorProfile.md"));
  EXPECT_TRUE(creator.starts_with("# CreatorProfile.md\n\n## 定位总览\n- 经营模式: 纯内容账号\n- 经营重心: 内容优先\n"
                                  "- 信任来源: 强人设驱动\n\n## 账号角色\n- 对外角色: 品牌主理人\n"))
      << creator;
  EXPECT_TRUE(has_line(creator, "- 长期策略取向: 一致性与爆发力平衡"));
  const std::string soul = read_profile_text(world.profile("Soul.md"));
  EXPECT_TRUE(soul.starts_with("# Soul.md\n\n## 当前人格与协作偏好\n- 协作风格: 高执行 + 强结构 + 直接反馈\n")) << soul;
  // identity.md is no artifact kind of its own, so it has no turn and no entry among the errors,
  // yet completion fills it from the answers.
  EXPECT_TRUE(has_line(read_profile_text(world.profile("identity.md")), "- Vibe: 专业与亲近平衡"));
  // The arguments are the repaired answers: 30 and 81 as given, the four 50s from defaults, 100
  // from the clamped 150, and the labels of the chosen options.
  EXPECT_EQ(read_profile_text(world.skill_file()),
            build_space_writing_style_skill(30, 81, 50, 50, 50, 50, 100, "纯内容账号", "品牌主理人", "偏框架拆解",
                                            "observational", "偏观察式开头"));
  EXPECT_EQ((*result)["skill"]["path"], world.skill_file().string());

  // The style profile file, the completed state and BOOTSTRAP.md.
  auto stored_profile = parse_json(read_profile_text(world.profile("style-profile.json")));
  ASSERT_TRUE(stored_profile);
  // The stored file must equal the returned profile in full, including the metadata on failed
  // turns.
  EXPECT_EQ(*stored_profile, profile);
  EXPECT_EQ(profile["writingPreferences"]["storyRatio"], 0);
  EXPECT_FALSE(std::filesystem::exists(world.profile("BOOTSTRAP.md")));
  const Json& state = (*result)["onboardingState"];
  EXPECT_TRUE(onboarding_completed(state));
  EXPECT_EQ(state["stepIndex"], 10);
  EXPECT_EQ(state["askedFirstQuestion"], true);
  EXPECT_EQ(state["uiFlow"]["draft"]["stepIndex"], 10);
  // The draft keeps the answers as they were sent, with the out-of-range number, the padding and
  // the unknown key; the repaired values live in the style profile.
  EXPECT_EQ(state["uiFlow"]["draft"]["answers"], answers);
  EXPECT_EQ(state["uiFlow"]["summary"], (*result)["summary"]);
  EXPECT_EQ((*result)["summary"], build_mvp_style_summary(profile));

  // A later progress save keeps the completion; a second completion still succeeds
  // without BOOTSTRAP.md.
  auto saved = save_kestrix_mvp_onboarding_progress(*world.m.state, 3, Json::object());
  ASSERT_TRUE(saved);
  // Step 3 was asked for, but the completion time and the top-level step of 10 stay, so going back
  // through the form does not undo a completion.
  EXPECT_EQ((*saved)["completedAt"], state["completedAt"]);
  EXPECT_EQ((*saved)["stepIndex"], 10);
  ::testing::internal::CaptureStderr();
  auto again = complete_kestrix_mvp_onboarding(*world.m.app, *world.m.state, Json::object());
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error();
}

TEST(KestrixQuickOnboardingCompletion, EachTurnSeesTheFinalTextsOfTheTurnsBeforeIt) {
  OnboardingWorld world;
  // Three shapes of answer: a document in a fence with a language tag, a text without its title,
  // and a skill in a plain fence whose front matter must survive.
  world.provider.answers = {
      {"soul", "```markdown\n# Soul.md\n\n- 先结论\n```"},
      {"creator_profile", "- 品牌定位"},
      {"writing_style_skill", "```\n---\ndescription: d\n---\n# Writing Style\n- 规则\n```"},
  };  // the user turn fails
  ::testing::internal::CaptureStderr();
  auto result = complete_kestrix_mvp_onboarding(*world.m.app, *world.m.state, Json{{"rolePosition", "founder"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();

  const Json& metadata = (*result)["styleProfile"]["metadata"];
  ASSERT_EQ(metadata["generationErrors"].size(), 1u);
  EXPECT_TRUE(metadata["generationErrors"][0].get<std::string>().starts_with("user:"));
  // A turn that worked must leave no failure line, even when another turn in the same run fails.
  EXPECT_EQ(err.find("soul agent generation failed"), std::string::npos);

  EXPECT_EQ(read_profile_text(world.profile("Soul.md")), "# Soul.md\n\n- 先结论");
  // The answer lacked the title, so it was put in front; Soul.md above already had one and did not
  // get a second.
  EXPECT_EQ(read_profile_text(world.profile("CreatorProfile.md")), "# CreatorProfile.md\n\n- 品牌定位");
  EXPECT_EQ(read_profile_text(world.skill_file()), "---\ndescription: d\n---\n# Writing Style\n- 规则");
  const std::string user = read_profile_text(world.profile("user.md"));
  EXPECT_TRUE(has_line(user, "- 账号角色: 品牌主理人")) << user;

  // The first prompt has no upstream section; the creator-profile prompt carries the
  // generated Soul.md and the fallback user.md; the skill prompt all three.
  const std::string soul_prompt = world.prompt_of("soul");
  EXPECT_EQ(soul_prompt.find("## 已生成的上游文档"), std::string::npos);
  EXPECT_NE(soul_prompt.find("}\n\n## 写作技能参考模板\n---\n"), std::string::npos);
  const std::string creator_prompt = world.prompt_of("creator_profile");
  // `user` is the text read back from disk, so this shows that the creator-profile turn saw the
  // fallback document just as it was saved, not a gap where the failed turn was.
  EXPECT_NE(creator_prompt.find("## 已生成的上游文档\n### Soul.md\n# Soul.md\n\n- 先结论\n\n### user.md\n" + user +
                                "\n\n## 写作技能参考模板\n"),
            std::string::npos)
      << creator_prompt;
  EXPECT_NE(world.prompt_of("writing_style_skill").find("### CreatorProfile.md\n# CreatorProfile.md\n\n- 品牌定位"),
            std::string::npos);

  // Each artifact is one model call without tools, leaving no chat session behind.
  {
    std::lock_guard lock(world.provider.mutex);
    // Null stands for a request without "tools"; an empty list is accepted too, as it offers the
    // model nothing either.
    for (const Json& tools : world.provider.tools) EXPECT_TRUE(tools.is_null() || tools.empty()) << tools.dump();
  }
  // The ids are copied into a vector of strings, so nothing refers to the store once the read is
  // over.
  auto sessions = world.m.read([](const store::AppStore& store) {
    std::vector<std::string> ids;
    for (const auto& session : store.chat_sessions) {
      if (session.id.find("onboarding") != std::string::npos) ids.push_back(session.id);
    }
    return ids;
  });
  // front() is evaluated only when the expectation fails, and then there is at least one id.
  EXPECT_TRUE(sessions.empty()) << sessions.front();
}

TEST(KestrixQuickOnboardingCompletion, AnEmptyModelAnswerStopsBeforeAnythingIsWritten) {
  OnboardingWorld world;
  // A fence with nothing in it. The provider did answer, so this is not a failed turn: no template
  // steps in, and the whole completion fails.
  world.provider.answers = {{"soul", "```markdown\n```"}};
  // Creates the starting files first, so there is an identity.md to compare with and a
  // BOOTSTRAP.md whose survival shows that completion did not get as far as removing it.
  ASSERT_TRUE(ensure_kestrix_profile_files(*world.m.state));
  const std::string identity = read_profile_text(world.profile("identity.md"));
  auto result = complete_kestrix_mvp_onboarding(*world.m.app, *world.m.state, Json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Soul.md 文档不能为空");
  EXPECT_EQ(read_profile_text(world.profile("identity.md")), identity);
  EXPECT_TRUE(std::filesystem::exists(world.profile("BOOTSTRAP.md")));
  EXPECT_FALSE(std::filesystem::exists(world.skill_file()));
  auto state = load_kestrix_onboarding_state(*world.m.state);
  ASSERT_TRUE(state);
  // The state must still count as open, so the user can complete the form again.
  EXPECT_FALSE(onboarding_completed(*state));
}

}  // namespace
}  // namespace vantor::kestrix_profile
