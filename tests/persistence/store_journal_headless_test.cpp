// Changes answered from the store journal in the real program: a team's tasks, members
// and reports and a Kestrix task edit are on disk when they are answered, whether or not
// the whole-store save ran after them; a journal cut short or written for another store
// file is read as far as it goes, or set aside and told.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/kestrix_runner_seed.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace store_journal_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path state_file(const testing::TempHome& home) { return home.config() / "Vantor" / "vantor-state.json"; }
fs::path journal_file(const testing::TempHome& home) {
  return home.config() / "Vantor" / "vantor-state.journal.jsonl";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct App {
  testing::HeadlessChild& child;
  int id = 0;
  Json invoke(const std::string& channel, const Json& payload = Json::object()) {
    Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump().substr(0, 400);
    return answer.value("ok", Json());
  }
};

void kill_now(testing::HeadlessChild& child) {
  ::kill(child.pid(), SIGKILL);
  (void)child.finish(30s);
}

// A store with one scheduled Kestrix task, and a team with one member and one task, as
// a clean run of the program saved them.
struct Team {
  std::string session;
  std::string member;
  std::string task;
};

Team seed(const testing::TempHome& home) {
  fs::create_directories(state_file(home).parent_path());
  const Json task{{"id", "task-1"},          {"name", "巡检"},    {"enabled", true},
                  {"mode", "interval"},      {"intervalMinutes", 600}, {"prompt", "检查今天的选题"},
                  {"createdAt", "1700000000000"}, {"updatedAt", "1700000000000"}, {"nextRunAt", "4102444800000"}};
  std::ofstream(state_file(home)) << Json{{"kestrixState", testing::kestrix_runner_seed(Json::array({task}))}}.dump();
  testing::HeadlessChild child(home);
  App app{child};
  // A switch of a task that is not there makes the job definitions.
  app.invoke("kestrix:runner-set-scheduled-enabled", Json{{"taskId", "no-such-task"}, {"enabled", true}});
  Team team;
  team.session = app.invoke("collab:sessions:create", Json{{"runtimeMode", "team"}, {"title", "T"}})["id"];
  team.member = app.invoke("team-runtime:add-member", Json{{"sessionId", team.session}, {"displayName", "W"}})["id"];
  team.task = app.invoke("team-runtime:create-task",
                         Json{{"sessionId", team.session}, {"memberId", team.member}, {"title", "起步"}})["id"];
  // A plan long enough to be journalled by the entries a change writes.
  for (int n = 0; n < 20; ++n) {
    app.invoke("team-runtime:create-task",
               Json{{"sessionId", team.session}, {"memberId", team.member}, {"title", "积压 " + std::to_string(n)}});
  }
  EXPECT_EQ(child.finish(30s), 0);
  // Quitting saved everything: nothing is left in a journal.
  EXPECT_FALSE(fs::exists(journal_file(home)));
  EXPECT_FALSE(fs::exists(journal_file(home).parent_path() / "vantor-state.journal.next.jsonl"));
  return team;
}

// Changes of each journalled kind, the program killed right after the last answer.
// Answers whether the kill came before the whole-store save: the store file alone then
// lacks every one of them (otherwise the save won the race and the round proves nothing).
bool change_and_kill(const testing::TempHome& home, const Team& team, const std::string& word) {
  testing::HeadlessChild child(home);
  App app{child};
  app.invoke("team-runtime:create-task",
             Json{{"sessionId", team.session}, {"memberId", team.member}, {"title", "任务 " + word}});
  const Json report = app.invoke("collab:reports:submit", Json{{"sessionId", team.session},
                                                                {"memberId", team.member},
                                                                {"taskId", team.task},
                                                                {"summary", "进度 " + word},
                                                                {"nextSteps", Json::array({"继续 " + word})}});
  // The member is added once the clock has left the report's millisecond, so that it
  // stamps the team's session anew: in the same millisecond it would leave the session as
  // the report left it, and its change would not build on the report's.
  const std::int64_t reported_at = report.value("createdAt", std::int64_t{0});
  EXPECT_GT(reported_at, 0) << report.dump().substr(0, 400);
  while (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() <= reported_at) {
    std::this_thread::sleep_for(1ms);
  }
  app.invoke("team-runtime:add-member", Json{{"sessionId", team.session}, {"displayName", "成员 " + word}});
  const Json updated = app.invoke("kestrix:task-update", Json{{"jobDefinitionId", "jobdef-scheduled-task-1"},
                                                               {"reason", "用户调整"},
                                                               {"patch", {{"prompt", "提示 " + word}}}});
  EXPECT_EQ(updated.value("success", false), true) << updated;
  kill_now(child);
  const std::string saved = read_text(state_file(home));
  for (const std::string& text : {"任务 " + word, "进度 " + word, "成员 " + word, "提示 " + word}) {
    if (saved.find(text) != std::string::npos) return false;
  }
  return true;
}

// What the program shows of the changes of `word`, after a start.
struct Shown {
  bool task = false;
  bool report = false;
  bool member = false;
  bool kestrix = false;
  bool plan = false;  // the member's plan: the new task's entry, the report's next steps
};

Shown shown(App& app, const Team& team, const std::string& word) {
  Shown found;
  for (const Json& task : app.invoke("team-runtime:list-tasks", Json{{"sessionId", team.session}})) {
    found.task = found.task || task.value("title", "") == "任务 " + word;
  }
  for (const Json& report : app.invoke("team-runtime:list-reports", Json{{"sessionId", team.session}})) {
    found.report = found.report || report.value("summary", "") == "进度 " + word;
  }
  std::string new_task;
  for (const Json& task : app.invoke("team-runtime:list-tasks", Json{{"sessionId", team.session}})) {
    if (task.value("title", "") == "任务 " + word) new_task = task.value("id", "");
  }
  for (const Json& member : app.invoke("team-runtime:list-members", Json{{"sessionId", team.session}})) {
    found.member = found.member || member.value("displayName", "") == "成员 " + word;
    if (member.value("id", "") != team.member) continue;
    bool has_new = false;
    bool reported = false;
    const Json entries = member["metadata"]["memberTaskPlan"].value("tasks", Json::array());
    for (const Json& entry : entries) {
      has_new = has_new || (!new_task.empty() && entry.value("taskId", "") == new_task);
      reported = reported || (entry.value("taskId", "") == team.task &&
                              entry.value("nextSteps", Json::array()) == Json::array({"继续 " + word}));
    }
    found.plan = has_new && reported && entries.size() > 20;
  }
  const Json status = app.invoke("kestrix:runner-status");
  found.kestrix = status["scheduledTasks"]["task-1"].value("prompt", "") == "提示 " + word;
  return found;
}

// Kills until one round beats the whole-store save (on a quiet machine the first does).
std::string journalled_round(const testing::TempHome& home, const Team& team) {
  for (int round = 0; round < 4; ++round) {
    const std::string word = "R" + std::to_string(round);
    if (change_and_kill(home, team, word)) return word;
  }
  ADD_FAILURE() << "the whole-store save ran before every kill";
  return "";
}

TEST(StoreJournalHeadless, ChangesAnsweredBeforeTheWholeSaveOutliveAKill) {
  testing::TempHome home;
  const Team team = seed(home);
  const std::string word = journalled_round(home, team);
  ASSERT_FALSE(word.empty());
  ASSERT_TRUE(fs::exists(journal_file(home)));

  testing::HeadlessChild child(home);
  App app{child};
  const Shown found = shown(app, team, word);
  EXPECT_TRUE(found.task) << "team-runtime:create-task";
  EXPECT_TRUE(found.report) << "collab:reports:submit";
  EXPECT_TRUE(found.member) << "team-runtime:add-member";
  EXPECT_TRUE(found.kestrix) << "kestrix:task-update";
  EXPECT_TRUE(found.plan) << "the member's task plan";
  // The start folded the journal into the store file and dropped it.
  EXPECT_FALSE(fs::exists(journal_file(home)));
  EXPECT_NE(read_text(state_file(home)).find("任务 " + word), std::string::npos);
  // The report's word reached the reported task, as it does without a crash.
  for (const Json& task : app.invoke("team-runtime:list-tasks", Json{{"sessionId", team.session}})) {
    if (task.value("id", "") == team.task) EXPECT_EQ(task.value("resultSummary", ""), "进度 " + word);
  }
  EXPECT_EQ(child.finish(30s), 0);

  // A second crash after a clean start: the journal begins anew and holds it all again.
  const std::string again = journalled_round(home, team);
  ASSERT_FALSE(again.empty());
  testing::HeadlessChild restarted(home);
  App second{restarted};
  const Shown both_old = shown(second, team, word);
  const Shown both_new = shown(second, team, again);
  EXPECT_TRUE(both_old.task && both_old.report && both_old.member);
  EXPECT_TRUE(both_new.task && both_new.report && both_new.member && both_new.kestrix && both_new.plan);
  EXPECT_EQ(restarted.finish(30s), 0);
}

// A journal is read as far as its lines go, and only for the store file text it names.
TEST(StoreJournalHeadless, ACutShortOrForeignJournalIsReadAsFarAsItHolds) {
  struct Case {
    std::string name;
    bool foreign;  // the store file was replaced after the journal was written
  };
  for (const Case& item : {Case{"a last line cut short", false}, Case{"a journal of another store text", true}}) {
    SCOPED_TRACE(item.name);
    testing::TempHome home;
    const Team team = seed(home);
    const std::string word = journalled_round(home, team);
    ASSERT_FALSE(word.empty());
    const fs::path journal = journal_file(home);
    ASSERT_TRUE(fs::exists(journal));
    if (item.foreign) {
      // The same store in other bytes, as another copy saving it writes it: the journal
      // no longer names it, yet none of its records changed.
      const Json store = Json::parse(read_text(state_file(home)));
      std::ofstream(state_file(home), std::ios::trunc) << store.dump(2);
    } else {
      std::ofstream(journal, std::ios::app) << R"({"records":[{"list":"collabTasks","at":0,"put":{"id":"half)";
    }

    testing::HeadlessChild child(home);
    App app{child};
    const Shown found = shown(app, team, word);
    EXPECT_TRUE(found.task && found.report && found.member && found.kestrix && found.plan);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(journal.parent_path())) {
      if (entry.path().filename().string().starts_with("vantor-state.journal.jsonl.corrupt-")) {
        aside.push_back(entry.path());
      }
    }
    int told = 0;
    for (const Json& event : child.events()) {
      if (event.value("event", "") == "diagnostics:file-damaged" &&
          event.value("payload", Json::object()).value("file", "") == journal.string()) {
        ++told;
      }
    }
    EXPECT_TRUE(aside.empty());
    EXPECT_EQ(told, 0);
    if (!item.foreign) {
      // Nothing of the cut-off record came in.
      for (const Json& task : app.invoke("team-runtime:list-tasks", Json{{"sessionId", team.session}})) {
        EXPECT_NE(task.value("id", ""), "half");
      }
    }
    EXPECT_FALSE(fs::exists(journal));
    // The program goes on journalling after either.
    const Json created = app.invoke("team-runtime:create-task",
                                    Json{{"sessionId", team.session}, {"memberId", team.member}, {"title", "之后"}});
    EXPECT_EQ(created.value("title", ""), "之后");
    kill_now(child);
    testing::HeadlessChild restarted(home);
    App again{restarted};
    bool kept = false;
    for (const Json& task : again.invoke("team-runtime:list-tasks", Json{{"sessionId", team.session}})) {
      kept = kept || task.value("title", "") == "之后";
    }
    EXPECT_TRUE(kept);
    EXPECT_EQ(restarted.finish(30s), 0);
  }
}

// The journal's first line for the store file text `text`: its length and 64-bit FNV-1a.
std::string header_of(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return "{\"storeBytes\":" + std::to_string(text.size()) + ",\"storeFnv1a\":\"" + hex + "\"}";
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<fs::path> set_aside_journals(const testing::TempHome& home) {
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(state_file(home).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".corrupt-") != std::string::npos && name.starts_with("vantor-state.journal")) {
      aside.push_back(entry.path());
    }
  }
  return aside;
}

// After a kill, an older version (which keeps no journal) ran and changed one record the
// journal also changed: every change whose records it left alone is applied, those over
// its change (and later ones building on them) are kept aside and told with the
// records they name, and the older copy's own change stays.
TEST(StoreJournalHeadless, AJournalBesideAStoreAnotherCopyRewroteAppliesTheChangesOfUntouchedRecords) {
  testing::TempHome home;
  const Team team = seed(home);
  const std::string word = journalled_round(home, team);
  ASSERT_FALSE(word.empty());
  const fs::path journal = journal_file(home);
  ASSERT_TRUE(fs::exists(journal));
  Json store = Json::parse(read_text(state_file(home)));
  bool renamed = false;
  for (Json& task : store["collabTasks"]) {
    if (task.value("id", "") != team.task) continue;
    task["title"] = "旧版改的标题";
    renamed = true;
  }
  ASSERT_TRUE(renamed);
  std::ofstream(state_file(home), std::ios::trunc) << store.dump(2);

  testing::HeadlessChild child(home);
  App app{child};
  const Shown found = shown(app, team, word);
  EXPECT_TRUE(found.task) << "team-runtime:create-task";
  EXPECT_TRUE(found.kestrix) << "kestrix:task-update";
  // The report changed the task the older copy renamed: not applied, the rename kept.
  // The member added after it wrote the team's session as the report had left it, so it
  // waits aside with the report.
  EXPECT_FALSE(found.report);
  EXPECT_FALSE(found.member);
  for (const Json& task : app.invoke("team-runtime:list-tasks", Json{{"sessionId", team.session}})) {
    if (task.value("id", "") != team.task) continue;
    EXPECT_EQ(task.value("title", ""), "旧版改的标题");
    EXPECT_NE(task["resultSummary"], Json("进度 " + word));
  }
  // Only the change not applied is kept aside, under the header it was written for.
  const std::vector<fs::path> aside = set_aside_journals(home);
  ASSERT_EQ(aside.size(), 1u);
  const std::string kept = read_text(aside[0]);
  EXPECT_NE(kept.find("进度 " + word), std::string::npos) << kept;
  EXPECT_NE(kept.find("成员 " + word), std::string::npos) << kept;
  EXPECT_EQ(kept.find("提示 " + word), std::string::npos) << kept;
  EXPECT_EQ(kept.find("任务 " + word), std::string::npos) << kept;
  // Told once, naming the record.
  std::vector<Json> told;
  for (const Json& event : child.events()) {
    if (event.value("event", "") == "diagnostics:file-damaged" &&
        event["payload"].value("file", "") == journal.string()) {
      told.push_back(event["payload"]);
    }
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].value("aside", ""), aside[0].string());
  bool named = false;
  for (const Json& record : told[0].value("notApplied", Json::array())) {
    named = named || (record.value("list", "") == "collabTasks" && record.value("id", "") == team.task);
  }
  EXPECT_TRUE(named) << told[0];
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(child.finish(30s), 0);

  // What was applied is in the store file now: a start after a kill keeps it, and tells
  // nothing again.
  testing::HeadlessChild restarted(home);
  App again{restarted};
  const Shown after = shown(again, team, word);
  EXPECT_TRUE(after.task && after.kestrix);
  EXPECT_EQ(set_aside_journals(home).size(), 1u);
  EXPECT_EQ(restarted.finish(30s), 0);
}

// How often each change of `word` is shown: a line applied twice would add a record twice.
struct Counted {
  int tasks = 0;
  int members = 0;
  int reports = 0;
};

Counted counted(App& app, const Team& team, const std::string& word) {
  Counted count;
  for (const Json& task : app.invoke("team-runtime:list-tasks", Json{{"sessionId", team.session}})) {
    count.tasks += task.value("title", "") == "任务 " + word ? 1 : 0;
  }
  for (const Json& member : app.invoke("team-runtime:list-members", Json{{"sessionId", team.session}})) {
    count.members += member.value("displayName", "") == "成员 " + word ? 1 : 0;
  }
  for (const Json& report : app.invoke("team-runtime:list-reports", Json{{"sessionId", team.session}})) {
    count.reports += report.value("summary", "") == "进度 " + word ? 1 : 0;
  }
  return count;
}

// A save whose copy was taken before the journal's lines were written (an overdue save)
// writes the store file anew and moves those lines to a journal naming it. Each state a
// crash can leave on the way, built by hand: every answered change is there once, and
// only a file no store text on disk names is set aside.
TEST(StoreJournalHeadless, EveryCrashPointOfASaveKeepsEachJournalledChangeOnce) {
  testing::TempHome home;
  const Team team = seed(home);
  const std::string word = journalled_round(home, team);
  ASSERT_FALSE(word.empty());
  const fs::path journal = journal_file(home);
  const fs::path side = journal.parent_path() / "vantor-state.journal.next.jsonl";
  const std::string old_store = read_text(state_file(home));
  const std::string old_journal = read_text(journal);
  ASSERT_EQ(old_journal.substr(0, old_journal.find('\n')), header_of(old_store));
  const std::string lines = old_journal.substr(old_journal.find('\n') + 1);
  ASSERT_FALSE(lines.empty());
  // The store as the overdue save wrote it: the same records in other bytes.
  const std::string new_store = Json::parse(old_store).dump();
  ASSERT_NE(new_store, old_store);
  // The store as a save whose copy held every line wrote it.
  std::string full_store;
  {
    testing::HeadlessChild child(home);
    EXPECT_EQ(child.finish(30s), 0);
    full_store = read_text(state_file(home));
    ASSERT_NE(full_store.find("任务 " + word), std::string::npos);
  }
  const std::string last_line = [&] {
    const std::string body = lines.substr(0, lines.size() - 1);
    return body.substr(body.rfind('\n') + 1) + "\n";
  }();

  struct Case {
    std::string name;
    std::string store;
    std::string journal;
    std::optional<std::string> side;
    bool shown;
    std::size_t aside;
  };
  const std::string side_lines = header_of(new_store) + "\n" + lines;
  const std::vector<Case> cases = {
      {"the side file written, the store file not yet", old_store, old_journal, side_lines, true, 0},
      {"the store file written, the side file not yet moved", new_store, old_journal, side_lines, true, 0},
      {"the side file moved over the journal", new_store, side_lines, std::nullopt, true, 0},
      // The copy held every line: the side file holds none of them.
      {"a copy holding every line, the side file not yet moved", full_store, old_journal,
       header_of(full_store) + "\n", true, 0},
      // A line the store file already holds, read again: it changes nothing.
      {"a line the store file holds, the side file not yet moved", full_store, old_journal,
       header_of(full_store) + "\n" + last_line, true, 0},
      // The journal names another text of the same records: each of its changes applies
      // still; the side file, naming no text on disk, is kept aside.
      {"neither naming the store file", new_store, old_journal, header_of(old_store + " ") + "\n" + lines, true, 1},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    for (const fs::path& aside : set_aside_journals(home)) fs::remove(aside);
    write_text(state_file(home), item.store);
    write_text(journal, item.journal);
    fs::remove(side);
    if (item.side) write_text(side, *item.side);

    testing::HeadlessChild child(home);
    App app{child};
    const Shown found = shown(app, team, word);
    EXPECT_EQ(found.task, item.shown);
    EXPECT_EQ(found.report, item.shown);
    EXPECT_EQ(found.member, item.shown);
    EXPECT_EQ(found.kestrix, item.shown);
    EXPECT_EQ(found.plan, item.shown);
    const Counted count = counted(app, team, word);
    EXPECT_EQ(count.tasks, item.shown ? 1 : 0);
    EXPECT_EQ(count.members, item.shown ? 1 : 0);
    EXPECT_EQ(count.reports, item.shown ? 1 : 0);
    EXPECT_EQ(set_aside_journals(home).size(), item.aside);
    // The start folded what it read into the store file: neither file is left.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(side));
    EXPECT_EQ(child.finish(30s), 0);
    if (item.shown) EXPECT_NE(read_text(state_file(home)).find("任务 " + word), std::string::npos);
  }
}

// Changes answered without a pause for longer than a save is put off: the overdue save
// writes a copy older than the journal's last lines, which go on under the new store
// text. Killed then, every answered change is there once and nothing is set aside.
TEST(StoreJournalHeadless, ChangesAnsweredWhileAnOverdueSaveWritesOutliveAKill) {
  testing::TempHome home;
  const Team team = seed(home);
  std::vector<std::string> answered;
  {
    testing::HeadlessChild child(home);
    App app{child};
    const auto started = std::chrono::steady_clock::now();
    for (int n = 0; std::chrono::steady_clock::now() - started < 4s; ++n) {
      const std::string title = "连续 " + std::to_string(n);
      const Json created = app.invoke("team-runtime:create-task",
                                      Json{{"sessionId", team.session}, {"memberId", team.member}, {"title", title}});
      if (created.value("title", "") == title) answered.push_back(title);
    }
    kill_now(child);
  }
  ASSERT_FALSE(answered.empty());
  testing::HeadlessChild child(home);
  App app{child};
  std::unordered_map<std::string, int> seen;
  for (const Json& task : app.invoke("team-runtime:list-tasks", Json{{"sessionId", team.session}})) {
    ++seen[task.value("title", "")];
  }
  for (const std::string& title : answered) EXPECT_EQ(seen[title], 1) << title;
  EXPECT_TRUE(set_aside_journals(home).empty());
  EXPECT_EQ(child.finish(30s), 0);
  EXPECT_FALSE(fs::exists(journal_file(home)));
  EXPECT_FALSE(fs::exists(journal_file(home).parent_path() / "vantor-state.journal.next.jsonl"));
}

}  // namespace store_journal_headless_test
}  // namespace vantor::persistence
