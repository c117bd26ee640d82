/*
 * Checks how one element of an image plan becomes a prompt and an optional title, or is turned
 * down. Each table row is passed to compile_planned_image_item and compared with the full expected
 * text, which plan_prompt assembles from the same three parts: a rule on visible text, the visual
 * brief and a rule on metadata.
 */
#include "commands/generation/image_plan_prompt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::commands::generation {
namespace {

// Expected as the first line when the element gives no usable on-screen text. The comparison is
// exact, so a change of wording in the compiler has to be repeated here.
constexpr const char* kPlanNoTextLine =
    "Do not render planning labels, page numbers, card numbers, storyboard labels, table headers, "
    "framework names, or internal reasoning text as visible image text.";
constexpr const char* kPlanMetadataLine =
    "Treat imagePlanItems.title/name/label, sequenceGoal, page order, and planning table labels as "
    "internal metadata only. Do not place them in the image. Do not render words like 第1页, 第2页, "
    "卡片1, 冲突页, 反转页, 方法页, 行动页, thinking_process, direction_frame, framework, storyboard, "
    "prompt, or layout unless they are explicitly included in the visible text above.";

// Builds the expected text for elements without a ready prompt; a ready compiledPrompt is returned
// trimmed, without these lines.
std::string plan_prompt(std::string first_line, std::string visual) {
  return first_line + "\nVisual brief: " + visual + "\n" + kPlanMetadataLine;
}

TEST(ImagePlanPrompt, CompilesElementsByTheFirstPresentKeyOfEachGroup) {
  struct Case {
    const char* name;
    Json element;
    // No value here means the element must be rejected as a whole, not that its prompt is empty.
    std::optional<std::string> prompt;
    std::optional<std::string> title;
  };
  // Within a group the first key present decides, even when its value is unusable. An empty prompt
  // therefore hides visual and the element is rejected, and copy 5 hides visibleText "Meow", so
  // the no-text rule is used. A blank compiledPrompt is the exception and falls through to the
  // visual.
  const std::vector<Case> cases = {
      {"ready prompt kept alone", Json{{"compiledPrompt", "  draw a cat  "}, {"title", " Cat "}, {"prompt", "x"}},
       "draw a cat", "Cat"},
      {"blank ready prompt falls through", Json{{"compiledPrompt", "   "}, {"visual", "a cat"}},
       plan_prompt(kPlanNoTextLine, "a cat"), std::nullopt},
      {"empty prompt is not replaced by visual", Json{{"prompt", ""}, {"visual", "a cat"}}, std::nullopt,
       std::nullopt},
      {"number prompt is not replaced either", Json{{"prompt", 3}, {"visual", "a cat"}}, std::nullopt, std::nullopt},
      {"visual only", Json{{"visual", "a cat"}}, plan_prompt(kPlanNoTextLine, "a cat"), std::nullopt},
      {"present but unusable copy forbids text", Json{{"visual", "a cat"}, {"copy", 5}, {"visibleText", "Meow"}},
       plan_prompt(kPlanNoTextLine, "a cat"), std::nullopt},
      {"trimmed on-screen text", Json{{"description", "  a dog  "}, {"onscreenText", "  Woof!  "}},
       plan_prompt("Visible text to render exactly, and no other planning labels: Woof!", "a dog"), std::nullopt},
      {"blank title does not yield to name", Json{{"picture", "sky"}, {"title", "  "}, {"name", "Sky"}},
       plan_prompt(kPlanNoTextLine, "sky"), std::nullopt},
      {"label as title", Json{{"picture", "sky"}, {"label", " 第1页 "}}, plan_prompt(kPlanNoTextLine, "sky"),
       "第1页"},
      {"no visual", Json{{"title", "Only a title"}}, std::nullopt, std::nullopt},
      {"string element", Json("a cat"), std::nullopt, std::nullopt},
      {"number element", Json(4), std::nullopt, std::nullopt},
      {"null element", Json(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto item = compile_planned_image_item(c.element);
    ASSERT_EQ(item.has_value(), c.prompt.has_value()) << c.name;
    // Both sides are empty at this point, so the row has passed and there is no item to
    // dereference.
    if (!item) continue;
    EXPECT_EQ(item->prompt, *c.prompt) << c.name;
    EXPECT_EQ(item->title, c.title) << c.name;
  }
}

}  // namespace
}  // namespace vantor::commands::generation
