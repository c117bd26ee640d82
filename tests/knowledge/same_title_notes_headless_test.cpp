// Notes added the way the page adds them, through `vantor --headless`: a title is no
// identity, so a second note with a used title is a second note.

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::same_title_notes_headless {
namespace {

namespace fs = std::filesystem;

// What the page's add-note form sends.
Json add_note(testing::HeadlessChild& child, const std::string& id, const std::string& title, const std::string& text) {
  return child.request(Json(id), "ipc_invoke",
                       Json{{"channel", "knowledge:ingest-entry"},
                            {"payload",
                             {{"kind", "text-note"}, {"source", {{"appId", "manual"}}},
                              {"content", {{"title", title}, {"text", text}}}}}},
                       std::chrono::seconds(30));
}

// The ids of the notes the list shows for the query (empty: all of them).
std::set<std::string> listed_now(testing::HeadlessChild& child, const std::string& query) {
  Json payload{{"limit", 50}};
  if (!query.empty()) payload["query"] = query;
  Json page = child.request(Json("list-" + query), "ipc_invoke",
                            Json{{"channel", "knowledge:list-page"}, {"payload", payload}}, std::chrono::seconds(30));
  std::set<std::string> ids;
  for (const Json& item : page["ok"].value("items", Json::array())) {
    if (item.value("title", "") == "周末选题") ids.insert(item.value("itemId", ""));
  }
  return ids;
}

// The list as soon as it holds `expected` notes, or as it stands after a generous wait:
// the catalog behind it is refreshed in the background after each write and at start.
std::set<std::string> listed(testing::HeadlessChild& child, const std::string& query, std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::set<std::string> ids = listed_now(child, query);
    if (ids.size() == expected || std::chrono::steady_clock::now() > deadline) return ids;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(SameTitleNotesHeadless, TwoNotesWithOneTitleAreBothKeptListedAndFound) {
  testing::TempHome home;
  // A note stored by an older version under an id made of its title keeps reading.
  const fs::path old_note = home.home() / ".vantor" / "knowledge" / "redbook" / "knowledge-旧笔记";
  fs::create_directories(old_note);
  std::ofstream(old_note / "meta.json") << Json{{"id", "knowledge-旧笔记"}, {"title", "旧笔记"}, {"kind", "text-note"},
                                                {"content", "以前写的"}, {"createdAt", "2025-01-01T00:00:00Z"}}
                                               .dump();
  std::ofstream(old_note / "content.md") << "以前写的";

  testing::HeadlessChild child(home);
  Json first = add_note(child, "a", "周末选题", "第一篇：去海边拍日落");
  Json second = add_note(child, "b", "周末选题", "第二篇：山里露营清单");
  ASSERT_TRUE(first["ok"].is_object()) << first;
  ASSERT_TRUE(second["ok"].is_object()) << second;
  EXPECT_EQ(second["ok"].value("duplicate", true), false) << second;
  EXPECT_NE(first["ok"].value("entryId", ""), second["ok"].value("entryId", "")) << first << second;

  EXPECT_EQ(listed(child, "", 2).size(), 2u);
  EXPECT_EQ(listed(child, "周末选题", 2).size(), 2u);
  EXPECT_EQ(listed(child, "海边", 1).size(), 1u);
  EXPECT_EQ(listed(child, "露营", 1).size(), 1u);

  Json all = child.request(Json("old"), "ipc_invoke",
                           Json{{"channel", "knowledge:list-page"}, {"payload", {{"limit", 50}, {"query", "旧笔记"}}}},
                           std::chrono::seconds(30));
  EXPECT_NE(all.dump().find("旧笔记"), std::string::npos) << all;
  EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);

  // Both survive a restart.
  testing::HeadlessChild again(home);
  EXPECT_EQ(listed(again, "周末选题", 2).size(), 2u);
  EXPECT_EQ(again.finish(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace vantor::same_title_notes_headless
