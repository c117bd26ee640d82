/*
 * Runs a five-question chat interview as a small state machine kept in the onboarding state:
 * `askedFirstQuestion` tells whether it has opened, `stepIndex` which question the next message
 * answers. Each turn takes the profile lock, loads the state, applies the message, and either
 * saves the state with the next question or finishes. Finishing, by the fifth answer or a skip
 * word, goes through `finalize_kestrix_onboarding`, which turns the answers into four markdown
 * documents and marks the state completed. Question texts, answer keys and defaults share one
 * table, so its row order is also the meaning of a stored step.
 */
#include "kestrix_profile/interview.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"

namespace vantor::kestrix_profile {

namespace {

// The views point at string literals, so a row owns nothing. `answer_key` is the member name under
// "answers" in the saved state: renaming one makes answers already stored under the old key fall
// back to the default.
struct InterviewQuestion {
  std::string_view answer_key;
  std::string_view question;
  std::string_view default_answer;
};

// The row index is the interview step.
constexpr std::array<InterviewQuestion, 5> kInterviewQuestions{{
    {"assistant_style",
     "1/5 先定一下我的协作风格。你希望当前 AI 在对话里更偏向哪种风格？例如：高执行、强结构、温和陪跑、直接批判。",
     "高执行 + 强结构 + 直接反馈"},
    {"creator_goal", "2/5 你的核心创作目标是什么？例如：涨粉、获客、卖课、品牌影响力。可以写主目标 + 次目标。",
     "主目标：稳定涨粉；次目标：建立可信个人品牌"},
    {"target_audience", "3/5 你的目标用户是谁？请描述人群画像（年龄/职业/痛点/预算/期待）。",
     "25-35岁的一线和新一线职场人，关注效率、成长和副业机会"},
    {"content_lane", "4/5 你主要做哪些内容赛道？以及偏好的笔记结构（如：清单体、教程体、案例体、复盘体）。",
     "AI效率工具 + 职场成长；偏好教程体和复盘体"},
    {"tone_and_constraints",
     "5/5 最后确认表达风格和边界：你希望文案语气、禁用词、合规边界、发布频率、成功指标分别是什么？",
     "语气真实克制；避免夸张承诺；每周3-5篇；成功指标看收藏率与私信转化"},
}};
// Highest step that can still be answered, 4 for five rows. A finished interview stores 5, one
// past it, so a stored step must be capped with this before it indexes the table.
constexpr std::size_t kLastStep = kInterviewQuestions.size() - 1;

// Whole messages (trimmed, lower-cased) that ask to finish with the default answers.
constexpr std::array<std::string_view, 6> kSkipWords{"skip", "/skip", "跳过", "默认", "先跳过", "使用默认"};

// Compares the whole message, not a part of it: "Skip" matches after lower-casing, while "skip
// this one" is recorded as an ordinary answer.
bool is_skip_word(std::string_view trimmed_message) {
  const std::string lowered = http_utils::text::unicode_lower(trimmed_message);
  return std::ranges::find(kSkipWords, std::string_view(lowered)) != kSkipWords.end();
}

std::string intro_reply() {
  return join_profile_lines({"在开始创作前，我们先做一次个性化设定（只需 1-2 分钟）。", kInterviewQuestions[0].question, "",
                             "你也可以回复“跳过”使用默认配置，后续随时可再改。"});
}

std::string answer_missing_reply(std::size_t step) {
  return "我需要你先回答这个设定问题：\n" + std::string(kInterviewQuestions[step].question);
}

// `answered` is both the count shown and the row of the next question: after the first answer it
// is 1, giving "1/5" and row 1. It must stay below the table size, so the caller finishes the
// interview at 5 instead of calling this.
std::string progress_reply(std::size_t answered) {
  const std::string recorded = "已记录（" + std::to_string(answered) + "/" + std::to_string(kInterviewQuestions.size()) + ")。";
  return join_profile_lines(
      {recorded, kInterviewQuestions[answered].question, "", "你也可以回复“跳过”直接使用默认配置。"});
}

constexpr std::string_view kSkippedReply = "已按默认配置完成设定，并写入当前空间档案。现在可以直接给我创作目标。";
constexpr std::string_view kFinishedReply =
    "设定完成。我已经更新了 Agent/Soul/identity/user/CreatorProfile 档案。接下来直接告诉我你的创作目标即可。";

// "stepIndex" as an interview step: an integer, raised to 0 when negative; anything
// else is 0. Large values are kept large (the caller caps them at the last step).
std::size_t read_step(const Json& onboarding_state) {
  // The result lies between 0 and 5, the table size: a stored 9 becomes 5, -3 becomes 0, and 2.0
  // or "2" becomes 0.
  auto step = onboarding_state.find("stepIndex");
  if (step == onboarding_state.end()) return 0;
  // Must come before the signed check, because `is_number_integer` is also true for unsigned
  // values. Read as signed, a value above the int64 range would turn negative and be clamped to 0
  // instead of 5.
  if (step->is_number_unsigned()) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(step->get<std::uint64_t>(), kInterviewQuestions.size()));
  }
  if (step->is_number_integer()) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(step->get<std::int64_t>(), 0, kInterviewQuestions.size()));
  }
  return 0;
}

bool is_non_blank_text(const Json& object, std::string_view key) {
  auto member = object.find(key);
  return member != object.end() && member->is_string() && !is_blank(member->get_ref<const std::string&>());
}

// The "answers" member, inserted as {} when missing; null when it is not an object.
Json* answers_object(Json& onboarding_state) {
  // `operator[]` inserts null for a missing key, so a missing member and an explicit null both
  // become {}. It throws on a state that is neither object nor null, so callers must have ruled
  // that out.
  auto& answers = onboarding_state["answers"];
  if (answers.is_null()) answers = Json::object();
  return answers.is_object() ? &answers : nullptr;
}

struct InterviewAnswers {
  std::string style, goal, audience, lane, tone;
};

// Reads the table rows by position into named fields, so the order of the rows must match the
// order of the fields. Blank answers give the default too, through `get_onboarding_answer`.
InterviewAnswers answers_or_defaults(const Json& onboarding_state) {
  auto answer = [&](std::size_t step) {
    return get_onboarding_answer(onboarding_state, kInterviewQuestions[step].answer_key,
                                 kInterviewQuestions[step].default_answer);
  };
  return {answer(0), answer(1), answer(2), answer(3), answer(4)};
}

// The concatenated strings are temporaries that the line list only views. They live until the full
// return expression ends, after the joined text has been built; storing the list first would leave
// dangling views.
std::string interview_identity_doc(const InterviewAnswers& a) {
  return join_profile_lines({"# identity.md", "", "- Name: Vantor", "- Role: 小红书创作自动化 Agent",
                             "- Vibe: " + a.style, "- Signature: Vantor", "- UpdatedAt: " + now_iso()});
}

std::string interview_user_doc(const InterviewAnswers& a) {
  return join_profile_lines({"# user.md", "", "## 用户创作档案", "- 核心创作目标: " + a.goal,
                             "- 目标用户画像: " + a.audience, "- 内容赛道与结构偏好: " + a.lane,
                             "- 语气/边界/节奏/指标: " + a.tone, "", "## 更新原则",
                             "- 当用户提出新的长期偏好时，及时覆盖旧偏好。",
                             "- 当用户临时任务与长期偏好冲突，以用户最新明确指令优先。"});
}

std::string interview_soul_doc(const InterviewAnswers& a) {
  return join_profile_lines({"# Soul.md", "", "## 当前人格与协作偏好（来自首次设定）", "- 协作风格: " + a.style, "",
                             "## 执行原则", "- 先明确目标，再拆解步骤。", "- 每一步要有“产物”和“下一步动作”。",
                             "- 对小红书创作要关注内容价值、可传播性、合规性。", "- 不臆测文件状态；先工具验证再回答。"});
}

// Only goal, audience, lane, style and tone come from the answers; the other lines are fixed text.
// The tone answer fills the boundary line alone and is not split into rhythm or metrics.
std::string interview_creator_profile_doc(const InterviewAnswers& a) {
  return join_profile_lines({"# CreatorProfile.md",
                             "",
                             "## 定位总览",
                             "- 自媒体定位: 小红书创作与增长",
                             "- 核心目标: " + a.goal,
                             "- 商业目标: 建立可信个人品牌并逐步提升转化",
                             "",
                             "## 目标群体",
                             "- 核心受众: " + a.audience,
                             "- 主要痛点: 需要明确选题、结构化内容与持续更新节奏",
                             "- 愿意付费的原因: 需要可执行的方法、模板和复盘体系",
                             "",
                             "## 内容风格",
                             "- 内容赛道: " + a.lane,
                             "- 文案风格: " + a.style,
                             "- 执行边界: " + a.tone,
                             "- 封面/视觉倾向: 优先真实、清晰、可点击，不做廉价夸张风",
                             "",
                             "## 运营策略",
                             "- 发布节奏: 以后续用户明确更新为准",
                             "- 成功指标: 以收藏率、互动率、私信转化等业务指标为准",
                             "- 禁区与边界: 不夸大、不虚假承诺、不违反平台合规",
                             "",
                             "- UpdatedAt: " + now_iso()});
}

}  // namespace

// Replaces the documents even when they already exist, unlike `ensure_kestrix_profile_files`,
// which fills in missing ones. `completedAt` is set only after the four writes succeed, so a
// failure halfway leaves the interview open although earlier documents may already be replaced.
Result<void> finalize_kestrix_onboarding(const AppState& state, Json& onboarding_state) {
  const InterviewAnswers answers = answers_or_defaults(onboarding_state);
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  auto lock = lock_kestrix_profile_folder(*root);
  const std::pair<const char*, std::string> documents[] = {
      {"identity.md", interview_identity_doc(answers)},
      {"user.md", interview_user_doc(answers)},
      {"Soul.md", interview_soul_doc(answers)},
      {"CreatorProfile.md", interview_creator_profile_doc(answers)},
  };
  for (const auto& [name, text] : documents) {
    if (auto written = replace_profile_file(*root / name, text); !written) return written;
  }
  // A failed removal does not fail the turn: once `completedAt` is saved, the next
  // `ensure_kestrix_profile_files` tries the removal again.
  std::error_code ignored;
  std::filesystem::remove(*root / "BOOTSTRAP.md", ignored);
  if (onboarding_state.is_object()) {
    onboarding_state["stepIndex"] = kInterviewQuestions.size();
    onboarding_state["completedAt"] = now_iso();
  }
  return save_kestrix_onboarding_state(state, onboarding_state);
}

Result<std::optional<OnboardingTurnReply>> handle_kestrix_onboarding_turn(const AppState& state,
                                                                           std::string_view message) {
  // One turn is one load, change and save: a parallel turn waits instead of
  // answering the same question and overwriting this answer.
  auto lock = lock_kestrix_profile(state);
  // Calls further down, such as the ensure, save and finalize steps, take the folder lock again
  // while this one is held, so the flow relies on the lock letting its holder in again.
  if (!lock) return fail(lock.error());
  if (auto ensured = ensure_kestrix_profile_files(state); !ensured) return fail(ensured.error());
  auto loaded = load_kestrix_onboarding_state(state);
  if (!loaded) return fail(loaded.error());
  Json onboarding = std::move(*loaded);
  if (onboarding_completed(onboarding)) return std::nullopt;

  const bool is_object = onboarding.is_object();
  bool asked = false;
  std::size_t step = 0;
  // A state that is not an object keeps `asked` false and so returns in the opening branch. The
  // code after that branch can therefore assign members without a type check.
  if (is_object) {
    auto asked_member = onboarding.find("askedFirstQuestion");
    asked = asked_member != onboarding.end() && asked_member->is_boolean() && asked_member->get<bool>();
    step = read_step(onboarding);
  }

  if (!asked) {
    // The first turn only opens the interview, whatever the message says.
    if (is_object) {
      onboarding["askedFirstQuestion"] = true;
      // An existing start time is kept, while the step goes back to 0 so that the first answer
      // always belongs to the question shown in the intro.
      if (!is_non_blank_text(onboarding, "startedAt")) onboarding["startedAt"] = now_iso();
      onboarding["stepIndex"] = 0;
    }
    if (auto saved = save_kestrix_onboarding_state(state, onboarding); !saved) return fail(saved.error());
    return OnboardingTurnReply{intro_reply(), false};
  }

  const std::string_view answer = trim_text(message);
  const std::size_t current = std::min(step, kLastStep);
  // Nothing is saved here, so the same question stays open for the next message.
  if (answer.empty()) return OnboardingTurnReply{answer_missing_reply(current), false};

  if (is_skip_word(answer)) {
    if (Json* answers = answers_object(onboarding)) {
      for (const auto& question : kInterviewQuestions) {
        // Answers already given survive a skip. Skipping at the third question keeps style and
        // goal and fills audience, lane and tone, so the saved state holds the same values as the
        // documents.
        if (!is_non_blank_text(*answers, question.answer_key)) {
          (*answers)[question.answer_key] = question.default_answer;
        }
      }
    }
    onboarding["stepIndex"] = kInterviewQuestions.size();
    if (auto finished = finalize_kestrix_onboarding(state, onboarding); !finished) return fail(finished.error());
    return OnboardingTurnReply{std::string(kSkippedReply), true};
  }

  if (Json* answers = answers_object(onboarding)) {
    (*answers)[kInterviewQuestions[current].answer_key] = std::string(answer);
  }
  // From step 1, the answer goes to row 1 and `answered` becomes 2, the row asked next. From step
  // 4 it becomes 5, which equals the table size and finishes.
  const std::size_t answered = current + 1;
  onboarding["stepIndex"] = answered;
  if (answered == kInterviewQuestions.size()) {
    // The last answer is still only in memory at this point; finalizing saves it together with the
    // completion mark. If that fails before the save, the stored step is unchanged and the user
    // can answer the last question again.
    if (auto finished = finalize_kestrix_onboarding(state, onboarding); !finished) return fail(finished.error());
    return OnboardingTurnReply{std::string(kFinishedReply), true};
  }
  if (auto saved = save_kestrix_onboarding_state(state, onboarding); !saved) return fail(saved.error());
  return OnboardingTurnReply{progress_reply(answered), false};
}

}  // namespace vantor::kestrix_profile
