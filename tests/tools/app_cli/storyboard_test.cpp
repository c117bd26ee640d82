/*
 * Checks how a video storyboard is recovered from loosely structured input as a list of shots with
 * time, picture, sound and camera. The tests climb from the small helpers for header cells, cell
 * text and time numbers to the Markdown table reader, the reader of a single JSON object and
 * finally the choice between payload and project state. Time and picture are required for a shot,
 * while a missing sound or camera gets a placeholder text.
 */
#include "tools/app_cli/storyboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantor::tools::app_cli {
namespace storyboard_test {

using Shots = std::vector<VideoStoryboardShot>;

// The defaults equal the placeholder that the readers fill in, so an expected shot only spells out
// what its input really gave.
VideoStoryboardShot shot(std::string time, std::string picture, std::string sound = "未指定",
                         std::string camera = "未指定") {
  return {std::move(time), std::move(picture), std::move(sound), std::move(camera)};
}

TEST(StoryboardMarkdown, ReadsRowsUnderTheFirstQualifyingHeader) {
  struct Case {
    const char* name;
    std::string text;
    Shots shots;
  };
  // The first header row that qualifies fixes the columns for the rest of the text. With the two
  // columns Time and Visual, "| 0-1s |" is too narrow and skipped, and "| 1-2s | b | extra |"
  // loses its third cell. If two columns are of the same kind the later one counts, so "| 1s |
  // first | |" has an empty picture and is dropped.
  const Case cases[] = {
      {"chinese header, separator skipped, CRLF",
       "intro line\r\n| 镜头 | 时间 | 画面 | 声音 |\r\n| --- | :---: | --- | --- |\r\n| 近景 | 0-3s | 杯子特写 | "
       "轻音乐 |\r\n"
       "| 远景 | 3-6s | 桌面全景 | |\r\n",
       {shot("0-3s", "杯子特写", "轻音乐", "近景"), shot("3-6s", "桌面全景", "未指定", "远景")}},
      {"a remarks column keeps the row from being a header", "| 时间 | 画面 | 备注 |\n| 0-3s | a | b |", {}},
      {"time without picture is no header", "| Time | Sound |\n| 0-3s | music |", {}},
      {"no outer pipes is not a table", "时间 | 画面\n0-3s | a", {}},
      {"narrow rows skipped, wide rows cut, empty picture dropped",
       "| Time | Visual |\n| 0-1s |\n| 1-2s | b | extra |\n| 2-3s | |\n| | c |",
       {shot("1-2s", "b")}},
      {"a row with an empty cell is not a separator", "| 时间 | 画面 | 声音 |\n| --- | --- | |", {shot("---", "---")}},
      {"a second table's header is data under the first header",
       "| Time | Picture |\n|---|---|\n| 0s | a |\n\ntext between\n\n| Shot | Time | Picture |\n| x | y | z |",
       {shot("0s", "a"), shot("Shot", "Time"), shot("x", "y")}},
      {"a later column of the same kind wins, even empty",
       "| Time Code | 画面 | Visual notes |\n| 0s | first | second |\n| 1s | first | |",
       {shot("0s", "second")}},
      {"header rows that do not qualify are passed over until one does",
       "| a | b |\n| 时间 | 画面 |\n| 0s | x |",
       {shot("0s", "x")}},
      {"cells are cleaned",
       "| 时间 | 画面 |\n| `0-2s` | one<br>two  <br/>three |",
       {shot("0-2s", "one / two / three")}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_storyboard_markdown(c.text), c.shots) << c.name;
}

TEST(StoryboardMarkdown, HeaderCellsAreClassifiedByTheFirstMatchingWord) {
  // Some cells hold words of two kinds, and a fixed order settles them: "镜头时间" is time before
  // shot, and "画面/声音" is picture before sound. Words match inside longer ones, which makes
  // "Screenshot" a shot.
  const std::pair<const char*, const char*> cases[] = {
      {"Time Code", "time"},    {"镜头时间", "time"}, {"Screenshot", "shot"},
      {"画面/声音", "picture"}, {"AUDIO", "sound"},   {"Camera", "shot"},
      {"景别", "shot"},         {"备注", ""},         {"", ""},
  };
  for (auto [cell, kind] : cases) {
    const auto found = classify_storyboard_header_cell(cell);
    // An empty expected kind stands for a cell that was not classified, since `value_or` turns the
    // missing result into an empty text.
    EXPECT_EQ(found.value_or(""), std::string_view(kind)) << cell;
  }
}

TEST(StoryboardCell, BreaksBecomeSlashesAndBackquotesGoAfterTheTrim) {
  // Only the lower-case break tag is replaced. In "` x `" the outer characters are backquotes when
  // trimming happens, so the inner spaces survive their removal. The wide space U+3000 collapses
  // like any other.
  const std::pair<const char*, const char*> cases[] = {
      {"a<br>b", "a / b"},     {"a<br/>b", "a / b"}, {"a<br />b", "a / b"}, {"a<BR>b", "a<BR>b"},
      {"  a \t\n b  ", "a b"}, {"` x `", " x "},     {"``code``", "code"},  {"", ""},
      {"a\u3000b", "a b"},
  };
  for (auto [input, output] : cases) EXPECT_EQ(normalize_storyboard_cell(input), output) << input;
}

TEST(StoryboardTimeNumbers, ReadsEachRunOfDigitsAndOneStop) {
  struct Case {
    const char* text;
    std::vector<double> numbers;
  };
  // A hyphen separates numbers and is not a sign, so "3-5s" gives 3 and 5. A run with two stops
  // such as "1.2.3" is dropped whole, as is a lone stop, which leaves just the 4.
  const Case cases[] = {
      {"00:01:30", {0, 1, 30}},
      {"3-5s", {3, 5}},
      {"第1.5秒", {1.5}},
      {"00:00-00:05", {0, 0, 0, 5}},
      {"", {}},
      {"8-12.5s", {8, 12.5}},
      {".5-5.", {0.5, 5}},
      {"1.2.3 and . 4", {4}},
      {"007", {7}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_storyboard_time_numbers(c.text), c.numbers) << c.text;
  // A value of 400 nines is beyond the range of a double. It is kept as infinity and not left out,
  // so callers can receive a number that is not finite.
  const auto huge = parse_storyboard_time_numbers(std::string(400, '9'));
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_TRUE(std::isinf(huge[0]));
}

TEST(StoryboardShotMap, TheFirstPresentKeyDecidesWhateverItHolds) {
  EXPECT_EQ(shot_from_storyboard_map({{"时间", " 0-2s "}, {"画面", "a"}}), shot("0-2s", "a"));
  EXPECT_EQ(shot_from_storyboard_map({{"Time", "1s"}, {"visual", "v"}, {"Audio", "drums"}, {"镜头", "pan"}}),
            shot("1s", "v", "drums", "pan"));
  // `sound` is present with the number 3, so `Sound` is not consulted and the placeholder is used.
  EXPECT_EQ(shot_from_storyboard_map({{"time", "1s"}, {"picture", "p"}, {"sound", 3}, {"Sound", "x"}}),
            shot("1s", "p"));
  // The same rule applied to a required field costs the whole shot: the number 5 under `time`
  // hides the usable "5s" under `Time`.
  EXPECT_FALSE(shot_from_storyboard_map({{"time", 5}, {"Time", "5s"}, {"picture", "p"}}));
  // The picture is cleaned before it is tested, and two backquotes clean to nothing.
  EXPECT_FALSE(shot_from_storyboard_map({{"time", "1s"}, {"picture", "``"}}));
  EXPECT_FALSE(shot_from_storyboard_map(Json::array()));
}

TEST(StoryboardSource, PayloadKeysThenConfirmedScriptThenPrompt) {
  // The two tables hold different shots, so the result alone tells which source was read: "cup"
  // from the payload, "script" from the project.
  const std::string table = "| 时间 | 画面 |\n|---|---|\n| 0-2s | cup |";
  const std::string other = "| 时间 | 画面 |\n| 9s | script |";
  const Json confirmed = {{"project", {{"scriptApproval", {{"status", "confirmed"}}}, {"scriptBody", other}}}};
  struct Case {
    const char* name;
    Json payload;
    std::optional<Json> state;
    Shots shots;
  };
  // The sources are tried in order: the storyboard and script keys of the payload, the confirmed
  // script, then the prompt. So a table under `script` beats the confirmed text, while the same
  // table under `prompt` loses to it. A draft status inside `project` ends the search for approval
  // even if a top-level status says confirmed.
  const Case cases[] = {
      {"empty array falls through to the next key",
       {{"storyboardShots", Json::array()}, {"storyboard", table}},
       {},
       {shot("0-2s", "cup")}},
      {"an object is one shot", {{"storyboard", {{"时间", "1s"}, {"画面", "p"}}}}, {}, {shot("1s", "p")}},
      {"array elements that are no shots are skipped",
       {{"storyboardShots", {1, {{"time", "1s"}}, {{"time", "2s"}, {"picture", "b"}}}}},
       {},
       {shot("2s", "b")}},
      {"a JSON text is read as Markdown only", {{"storyboardShots", R"([{"time":"1s","picture":"p"}])"}}, {}, {}},
      {"the payload beats the confirmed script", {{"script", table}}, confirmed, {shot("0-2s", "cup")}},
      {"a confirmed script beats the prompt", {{"prompt", table}}, confirmed, {shot("9s", "script")}},
      {"a top-level confirmed status is read without a project member",
       {{"prompt", "x"}},
       Json{{"scriptApproval", {{"status", "confirmed"}}}, {"scriptBody", other}},
       {shot("9s", "script")}},
      {"the project's own status hides the top-level one",
       {{"prompt", table}},
       Json{{"project", {{"scriptApproval", {{"status", "draft"}}}, {"scriptBody", other}}},
            {"scriptApproval", {{"status", "confirmed"}}}},
       {shot("0-2s", "cup")}},
      {"status spelled differently is not confirmed",
       {{"prompt", "no table"}},
       Json{{"project", {{"scriptApproval", {{"status", "Confirmed"}}}, {"scriptBody", other}}}},
       {}},
      {"nothing at all", Json::object(), {}, {}},
      {"a payload that is not an object", Json("| 时间 | 画面 |\n| 1s | p |"), {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_video_storyboard(c.payload, c.state), c.shots) << c.name;
}

}  // namespace storyboard_test
}  // namespace vantor::tools::app_cli
