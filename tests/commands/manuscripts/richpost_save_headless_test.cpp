// Saving a long rich post through the headless program after a one-line change costs
// what the change touched, not a whole new sync, and leaves what a whole sync leaves.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::richpost_save_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testing::HeadlessChild;
using vantor::testing::TempHome;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// About 120 KB of Chinese paragraphs under headings, some 150 cards; `variant` changes
// the words of one paragraph in the middle.
std::string long_post(int variant) {
  static const char* kPhrases[] = {"清晨的山路被薄雾轻轻笼罩，", "我们沿着溪水慢慢向上走，", "路边的野花在风里摇晃。",
                                   "远处传来寺院的钟声，", "让人忘记了城市的喧嚣。", "午后在小镇喝了一杯热茶，",
                                   "老板讲起这里百年的故事。", "傍晚的天空染成了橘红色，"};
  std::string text = "# 山城三日\n\n";
  for (int i = 1; text.size() < 122 * 1024; ++i) {
    if (i % 10 == 0) {
      text += "## 第" + std::to_string(i / 10) + "站\n\n";
      continue;
    }
    const int shift = i == 150 ? variant : 0;
    text += "第" + std::to_string(i) + "段（" + std::to_string(shift) + "）";
    for (int k = 0; k < 9; ++k) text += kPhrases[(i + k + shift) % 8];
    text += "\n\n";
  }
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times and ids that carry the time taken out.
std::string comparable(std::string text) {
  static const std::regex times(R"re("(updatedAt|generatedAt|createdAt)": ?[0-9]+)re");
  static const std::regex versions(R"re(\?v=[0-9]+)re");
  return std::regex_replace(std::regex_replace(text, times, "\"$1\":0"), versions, "?v=0");
}

Json comparable_json(const Json& value) { return Json::parse(comparable(value.dump())); }

std::map<std::string, std::string> derived_files(const fs::path& package) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(package)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), package).string()] = comparable(read_all(entry.path()));
  }
  return files;
}

Json without_times(Json value) {
  std::function<void(Json&)> drop = [&](Json& node) {
    if (node.is_object()) {
      for (auto it = node.begin(); it != node.end();) {
        if (it.key() == "updatedAt" || it.key().ends_with("UpdatedAt")) {
          it = node.erase(it);
        } else {
          drop(*it);
          ++it;
        }
      }
    } else if (node.is_array()) {
      for (Json& item : node) drop(item);
    }
  };
  drop(value);
  return value;
}

TEST(RichpostSaveHeadless, OneLineChangeCostsLessThanAWholeSyncAndLeavesTheSamePackage) {
  TempHome home;
  const fs::path package = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts" / "trip";
  HeadlessChild child(home);
  int id = 0;
  const auto timed = [&](const std::string& channel, const Json& payload, double& milliseconds) {
    const auto start = std::chrono::steady_clock::now();
    Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 120s);
    milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return answer;
  };
  double ignored = 0;
  ASSERT_TRUE(timed("manuscripts:save", {{"path", "trip"}, {"content", "# x"}, {"metadata", {{"kind", "post"}}}}, ignored)
                  .contains("ok"));
  // Two saves first, so the measured ones each follow a save of the text before them.
  int variant = 0;
  Json last;
  for (int i = 0; i < 2; ++i) last = timed("manuscripts:save", {{"path", "trip"}, {"content", long_post(++variant)}}, ignored);
  ASSERT_TRUE(last.contains("ok")) << last.dump().substr(0, 300);
  ASSERT_GE(last["ok"]["state"]["richpostPageCount"].get<int>(), 140);

  std::vector<double> saves;
  for (int i = 0; i < 5; ++i) {
    double milliseconds = 0;
    last = timed("manuscripts:save", {{"path", "trip"}, {"content", long_post(++variant)}}, milliseconds);
    ASSERT_TRUE(last.contains("ok")) << last.dump().substr(0, 300);
    saves.push_back(milliseconds);
  }
  const Json saved_state = without_times(comparable_json(last["ok"]["state"]));
  const auto saved_files = derived_files(package);

  // A render of the pages syncs the whole package again from its files.
  std::vector<double> renders;
  Json rendered;
  for (int i = 0; i < 3; ++i) {
    double milliseconds = 0;
    rendered = timed("manuscripts:render-richpost-pages", {{"filePath", "trip"}}, milliseconds);
    ASSERT_TRUE(rendered.contains("ok")) << rendered.dump().substr(0, 300);
    renders.push_back(milliseconds);
  }
  // The save carries the whole text both ways besides syncing; it still has to take
  // less than a whole sync (the two are timed one after the other, so a machine whose
  // load changes in between moves the ratio: a save that synced everything would take
  // the whole sync and more).
  EXPECT_LT(median(saves), median(renders)) << "save " << median(saves) << " ms, whole sync " << median(renders)
                                                  << " ms";

  EXPECT_TRUE(saved_state == without_times(comparable_json(rendered["ok"]["state"]))) << "the package states differ";
  const auto rendered_files = derived_files(package);
  EXPECT_EQ(saved_files.size(), rendered_files.size());
  for (const auto& [file, bytes] : rendered_files) {
    const auto found = saved_files.find(file);
    EXPECT_TRUE(found != saved_files.end() && found->second == bytes) << file << " differs after the save";
  }
  EXPECT_EQ(child.finish(), 0);
}

// The state a save answers with is built partly from what the save itself wrote (the
// manifest, the pages and their file times); it must be, times included, the state read
// afresh from the package right after.
TEST(RichpostSaveHeadless, SaveAnswersTheStateTheFilesThenGive) {
  TempHome home;
  const fs::path package = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts" / "trip";
  HeadlessChild child(home);
  int id = 0;
  const auto call = [&](const std::string& channel, const Json& payload) {
    Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 120s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump().substr(0, 300);
    return answer.contains("ok") ? answer["ok"] : Json();
  };
  call("manuscripts:save", {{"path", "trip"}, {"content", "# x"}, {"metadata", {{"kind", "post"}}}});

  struct Step {
    const char* name;
    std::string text;
    std::function<void()> before;
  };
  const std::string shorter = long_post(3).substr(0, 40 * 1024);
  const Step steps[] = {
      {"first long save", long_post(1), [] {}},
      {"one paragraph edited", long_post(2), [] {}},
      {"unchanged text", long_post(2), [] {}},
      {"a page file touched", long_post(2),
       [&] {
         fs::last_write_time(package / "pages" / "page-3.html",
                             fs::last_write_time(package / "pages" / "page-3.html") - std::chrono::hours(5));
       }},
      {"a page file removed", long_post(4), [&] { fs::remove(package / "pages" / "page-5.html"); }},
      {"most pages dropped", shorter, [] {}},
      {"the title changed", "# 山城四日\n\n" + shorter.substr(shorter.find("\n\n") + 2), [] {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    const Json saved = call("manuscripts:save", {{"path", "trip"}, {"content", step.text}});
    const Json fresh = call("manuscripts:get-package-state", Json("trip"));
    ASSERT_TRUE(saved.contains("state") && fresh.contains("state"));
    ASSERT_GT(saved["state"]["richpostPageCount"].get<int>(), 10);
    for (const auto& [key, value] : fresh["state"].items()) {
      EXPECT_TRUE(saved["state"].contains(key) && saved["state"][key] == value)
          << key << " differs: saved " << saved["state"].value(key, Json()).dump().substr(0, 400) << "\n  read "
          << value.dump().substr(0, 400);
    }
    EXPECT_EQ(saved["state"].size(), fresh["state"].size());
  }
  EXPECT_EQ(child.finish(), 0);
}

// The answer line of a save is the library's compact text of the whole answer, and that
// answer is the text saved, the name, the pending script and the package's state as a
// fresh read of it then gives (times included), after edits of several kinds.
TEST(RichpostSaveHeadless, TheAnswerLineIsTheLibrarysTextOfTheWholeAnswer) {
  TempHome home;
  const fs::path package = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts" / "trip";
  HeadlessChild child(home);
  int id = 0;
  // The line the child answers request `id` with, as written.
  const auto answer_line = [&](const std::string& channel, const Json& payload) {
    const int request = ++id;
    child.send_line(Json{{"args", {{"channel", channel}, {"payload", payload}}}, {"command", "ipc_invoke"}, {"id", request}}
                        .dump());
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::string> line = child.read_line(120s);
      if (!line) break;
      const Json message = Json::parse(*line, nullptr, false);
      if (message.is_object() && message.value("id", Json()) == Json(request)) return *line;
    }
    ADD_FAILURE() << "no answer to " << channel;
    return std::string();
  };
  const auto parsed_ok = [](const std::string& line) {
    const Json message = Json::parse(line, nullptr, false);
    return message.is_object() && message.contains("ok") ? message["ok"] : Json();
  };
  ASSERT_TRUE(parsed_ok(answer_line("manuscripts:save", {{"path", "trip"}, {"content", "# x"}, {"metadata", {{"kind", "post"}}}}))
                  .is_object());

  struct Step {
    const char* name;
    std::string text;
    std::function<void()> before;
  };
  const std::string longer = long_post(3);
  const std::string shorter = longer.substr(0, longer.find("\n\n", 40 * 1024) + 2);
  const std::string quoted = "# \"引号\" \\ 与\t制表\n\n" + shorter.substr(shorter.find("\n\n") + 2);
  const Step steps[] = {
      {"first long save", long_post(1), [] {}},
      {"one paragraph edited", long_post(2), [] {}},
      {"unchanged text", long_post(2), [] {}},
      {"a page file touched", long_post(2),
       [&] {
         fs::last_write_time(package / "pages" / "page-3.html",
                             fs::last_write_time(package / "pages" / "page-3.html") - std::chrono::hours(5));
       }},
      {"a page file removed", long_post(4), [&] { fs::remove(package / "pages" / "page-5.html"); }},
      {"pages pushed on", long_post(4) + long_post(5).substr(long_post(5).find("\n\n", long_post(5).size() / 2) + 2),
       [] {}},
      {"most pages dropped", shorter, [] {}},
      {"quotes, backslashes and tabs in the title", quoted, [] {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    const std::string line = answer_line("manuscripts:save", {{"path", "trip"}, {"content", step.text}});
    const Json message = Json::parse(line, nullptr, false);
    ASSERT_TRUE(message.is_object() && message.contains("ok")) << line.substr(0, 300);
    EXPECT_TRUE(message.dump() == line) << "the line is not the library's text of the answer";
    const Json saved = message["ok"];
    const Json fresh = parsed_ok(answer_line("manuscripts:get-package-state", Json("trip")));
    ASSERT_TRUE(fresh.contains("state"));
    ASSERT_GT(fresh["state"]["richpostPageCount"].get<int>(), 10);
    // The channel reads the text as a payload string, trimmed.
    const std::string saved_text = step.text.substr(0, step.text.find_last_not_of(" \n") + 1);
    const Json expected{{"content", saved_text},
                        {"newPath", "trip"},
                        {"script",
                         {{"approval",
                           {{"confirmedAt", nullptr},
                            {"lastScriptUpdateAt", nullptr},
                            {"lastScriptUpdateSource", "user"},
                            {"status", "pending"}}},
                          {"body", saved_text}}},
                        {"state", fresh["state"]},
                        {"success", true},
                        {"title", nullptr},
                        // The version a load of the saved package names, for the next save.
                        {"version", parsed_ok(answer_line("manuscripts:read", Json("trip")))["version"]}};
    EXPECT_EQ(saved.size(), expected.size());
    for (const auto& [key, value] : expected.items()) {
      EXPECT_TRUE(saved.contains(key) && saved[key] == value)
          << key << " differs: saved " << saved.value(key, Json()).dump().substr(0, 400) << "\n  expected "
          << value.dump().substr(0, 400);
    }
  }
  EXPECT_EQ(child.finish(), 0);
}

std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = read_all(entry.path());
  return files;
}

// A save after an edit elsewhere finds its pages as the last save left them without
// looking at each; whatever else changed in the pages folder meanwhile is still undone.
TEST(RichpostSaveHeadless, WhatElseChangedInThePagesFolderIsUndoneByTheNextSave) {
  TempHome home;
  const fs::path package = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts" / "trip";
  const fs::path pages = package / "pages";
  HeadlessChild child(home);
  int id = 0;
  const auto save = [&](const std::string& text) {
    Json answer = child.request(++id, "ipc_invoke",
                                Json{{"channel", "manuscripts:save"}, {"payload", {{"path", "trip"}, {"content", text}}}}, 120s);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);
    return answer.contains("ok") ? answer["ok"] : Json();
  };
  ASSERT_TRUE(child.request(++id, "ipc_invoke",
                            Json{{"channel", "manuscripts:save"},
                                 {"payload", {{"path", "trip"}, {"content", "# x"}, {"metadata", {{"kind", "post"}}}}}},
                            120s)
                  .contains("ok"));
  save(long_post(1));
  save(long_post(2));
  const auto expected = folder_files(pages);
  ASSERT_GT(expected.size(), 100u);

  const auto write_file = [](const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"nothing", [] {}},
      {"a page rewritten in place at the same size",
       [&] {
         const int fd = ::open((pages / "page-3.html").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "<!-- x -->", 10, 0), 10);
         ::close(fd);
       }},
      {"a stray file dropped in", [&] { write_file(pages / "stray.html", "stray"); }},
      {"a page replaced by another file",
       [&] {
         write_file(package / "other.html", "other");
         fs::rename(package / "other.html", pages / "page-4.html");
       }},
      {"a page removed", [&] { fs::remove(pages / "page-5.html"); }},
      {"a page beyond the last one", [&] { write_file(pages / ("page-" + std::to_string(expected.size() + 1) + ".html"), "x"); }},
  };
  int variant = 2;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // An edit of a paragraph in the middle, then back, with the change made between.
    save(long_post(++variant));
    step.change();
    const Json saved = save(long_post(2));
    const auto files = folder_files(pages);
    EXPECT_EQ(files.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
      const auto found = files.find(name);
      EXPECT_TRUE(found != files.end() && found->second == bytes) << name << " is not what a save leaves";
    }
    const Json fresh = child.request(++id, "ipc_invoke",
                                     Json{{"channel", "manuscripts:get-package-state"}, {"payload", "trip"}}, 120s);
    ASSERT_TRUE(fresh.contains("ok") && saved.contains("state"));
    EXPECT_TRUE(saved["state"]["richpostPages"] == fresh["ok"]["state"]["richpostPages"]) << "the page entries differ";
  }
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::manuscripts::richpost_save_headless
