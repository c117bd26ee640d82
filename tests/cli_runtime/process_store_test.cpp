#include "cli_runtime/process_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::process_store {
namespace {

using types::CliExecutionRecord;
using types::CliVerificationRecord;

void process_store_write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(CliExecutionLogs, TailsCountCharactersAndRefuseBrokenText) {
  testing::TempHome home;
  const auto file = home.root() / "out.log";
  process_store_write(file, "0123456789");
  const std::vector<std::pair<std::size_t, std::string>> cases{{3, "789"}, {10, "0123456789"}, {99, "0123456789"}, {0, ""}};
  for (const auto& [limit, tail] : cases) EXPECT_EQ(read_log_tail_from_path(file, limit).value(), tail) << limit;

  // 11 characters; the last five hold two two-byte characters (7 bytes).
  process_store_write(file, "abcdef\xC3\xA9g\xC3\xA9hi");
  EXPECT_EQ(read_log_tail_from_path(file, 5).value(), "\xC3\xA9g\xC3\xA9hi");
  EXPECT_EQ(read_log_tail_from_path(file, 4).value(), "g\xC3\xA9hi");

  EXPECT_EQ(read_log_tail_from_path(home.root() / "missing.log", 5).value(), "");
  EXPECT_EQ(read_log_tail_from_path(home.root(), 5).error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(read_log_tail_from_path(home.root(), 0).error().message(), "Is a directory (os error 21)");
}

TEST(CliExecutionLogs, BinaryOutputAndACharacterCutShortStillRead) {
  testing::TempHome home;
  const auto file = home.root() / "out.log";
  const std::string replacement = "\xEF\xBF\xBD";
  // An append caught inside a character: the cut bytes are left for the next poll.
  const std::vector<std::pair<std::string, std::string>> cut{
      {"ok\xC3", "ok"}, {"ok\xE4\xB8", "ok"}, {"ok\xF0\x9F\x98", "ok"}, {"ok\xE4\xB8\xAD", "ok\xE4\xB8\xAD"}};
  for (const auto& [bytes, tail] : cut) {
    process_store_write(file, bytes);
    EXPECT_EQ(read_log_tail_from_path(file, 5).value(), tail);
  }
  // Bytes that can never be UTF-8 (and a NUL) read as one U+FFFD each.
  process_store_write(file, std::string("a\0\xFF\xFE", 4) + "z\xC3(");
  EXPECT_EQ(read_log_tail_from_path(file, 10).value(),
            std::string("a\0", 2) + replacement + replacement + "z" + replacement + "(");
  EXPECT_EQ(read_log_tail_from_path(file, 2).value(), replacement + "(");
}

// The last `limit` characters of valid UTF-8 text.
std::string process_store_last_chars(const std::string& text, std::size_t limit) {
  std::size_t start = text.size();
  for (std::size_t taken = 0; start > 0 && taken < limit;) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++taken;
  }
  return text.substr(start);
}

TEST(CliExecutionLogs, TailOfALargeLogMatchesTheTailOfTheWholeText) {
  testing::TempHome home;
  const auto file = home.root() / "big.log";
  // One- to four-byte characters with stray bytes, so the read window can begin inside
  // a character and the file can end inside one.
  const std::string unit = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\x80" "b\xFF";
  std::string content;
  for (int index = 0; index < 5000; ++index) content += unit;
  // Bytes cut from the end, and how many of the bytes left end a character cut short.
  const std::vector<std::pair<std::size_t, std::size_t>> ends{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 3},
                                                              {5, 2}, {6, 1}, {7, 0}, {8, 2}};
  for (const auto& [trim, cut] : ends) {
    const std::string_view kept = std::string_view(content).substr(0, content.size() - trim);
    process_store_write(file, kept);
    const std::string whole = utf8_lossy(kept.substr(0, kept.size() - cut));
    for (std::size_t limit : {1u, 2u, 3u, 5u, 7u, 100u}) {
      auto tail = read_log_tail_from_path(file, limit);
      ASSERT_TRUE(tail) << tail.error();
      EXPECT_EQ(*tail, process_store_last_chars(whole, limit)) << "trim " << trim << " limit " << limit;
    }
  }
  // Text of three- and four-byte characters needs more than two bytes per character.
  std::string wide;
  for (int index = 0; index < 3000; ++index) wide += "\xF0\x9F\x98\x80\xE4\xB8\xAD";
  process_store_write(file, wide);
  for (std::size_t limit : {1u, 99u, 1000u, 6000u, 7000u}) {
    EXPECT_EQ(read_log_tail_from_path(file, limit).value(), process_store_last_chars(wide, limit)) << limit;
  }
}

TEST(CliExecutionLogs, ChunksAppendAndInitializingEmptiesAgain) {
  testing::TempHome home;
  const auto nested = home.root() / "a" / "b" / "x.log";
  ASSERT_TRUE(append_execution_log_chunk(nested, ""));
  EXPECT_FALSE(std::filesystem::exists(home.root() / "a"));
  ASSERT_TRUE(append_execution_log_chunk(nested, "ab"));
  ASSERT_TRUE(append_execution_log_chunk(nested, "cd"));
  EXPECT_EQ(read_log_tail_from_path(nested, 10).value(), "abcd");
  const auto other = home.root() / "c" / "y.log";
  ASSERT_TRUE(initialize_execution_logs(nested, other));
  EXPECT_EQ(std::filesystem::file_size(nested), 0u);
  EXPECT_TRUE(std::filesystem::exists(other));
  ASSERT_TRUE(write_execution_logs(nested, other, "out", "err"));
  EXPECT_EQ(read_log_tail_from_path(other, 10).value(), "err");
}

struct ProcessStoreWorld {
  testing::TempHome home;
  AppState state{home.root() / "vantor-state.json", store::AppStore{}};

  std::vector<CliExecutionRecord> executions() {
    return *persistence::with_store(state, [](const store::AppStore& s) { return s.cli_executions; });
  }
};

CliExecutionRecord process_store_execution(std::string id, std::string cwd = "") {
  CliExecutionRecord record;
  std::tie(record.id, record.cwd) = std::tuple(std::move(id), std::move(cwd));
  return record;
}

CliVerificationRecord process_store_verification(std::string execution, std::int64_t at, std::string summary) {
  CliVerificationRecord record;
  std::tie(record.execution_id, record.created_at, record.summary) =
      std::tuple(std::move(execution), at, std::move(summary));
  return record;
}

TEST(CliExecutionStore, UpsertKeepsOneRecordPerIdInByteOrder) {
  ProcessStoreWorld world;
  ASSERT_TRUE(upsert_cli_execution_record(world.state, process_store_execution("cli-exec-20")));
  ASSERT_TRUE(upsert_cli_execution_record(world.state, process_store_execution("cli-exec-100")));
  ASSERT_TRUE(upsert_cli_execution_record(world.state, process_store_execution("cli-exec-20", "/replaced")));
  const auto stored = world.executions();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "cli-exec-100");
  EXPECT_EQ(stored[1].id, "cli-exec-20");
  EXPECT_EQ(stored[1].cwd, "/replaced");
}

TEST(CliExecutionStore, UpsertIntoAListOutOfOrderOrWithRepeatedIds) {
  // A list read from an edited store file may be out of order: it is put in order.
  store::AppStore store;
  store.cli_executions = {process_store_execution("c"), process_store_execution("a")};
  upsert_execution_record_in_store(store, process_store_execution("b"));
  std::vector<std::string> ids;
  for (const auto& record : store.cli_executions) ids.push_back(record.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));

  // Of two records with one id, the first is replaced and the second kept.
  store.cli_executions = {process_store_execution("a", "/1"), process_store_execution("x", "/2"),
                          process_store_execution("x", "/3"), process_store_execution("z", "/4")};
  upsert_execution_record_in_store(store, process_store_execution("x", "/new"));
  std::vector<std::string> cwds;
  for (const auto& record : store.cli_executions) cwds.push_back(record.cwd);
  EXPECT_EQ(cwds, (std::vector<std::string>{"/1", "/new", "/3", "/4"}));
}

// Ids that differ past a shared prefix of eight bytes or more, in bytes from 0x80 on, or
// only in length land exactly where a sort by the ids' text puts them.
TEST(CliExecutionStore, UpsertPlacesEveryIdWhereTheSortByTextPutsIt) {
  const std::vector<std::string> ids = {"cli-exec-1700000000001", "cli-exec-1700000000002", "cli-exec-17000000000",
                                        "cli-exec-170000000000100", "cli-exec-\xc3\xa9", "cli-exec-~", "cli-exec-",
                                        "cli-exec-1700000000001-b", "a", "", "cli-exec-1700000000001"};
  for (bool start_in_order : {true, false}) {
    store::AppStore store;
    std::vector<std::string> expected;
    for (const std::string& id : ids) {
      upsert_execution_record_in_store(store, process_store_execution(id));
      if (std::find(expected.begin(), expected.end(), id) == expected.end()) expected.push_back(id);
      std::sort(expected.begin(), expected.end());
      std::vector<std::string> stored;
      for (const auto& record : store.cli_executions) stored.push_back(record.id);
      ASSERT_EQ(stored, expected) << "after " << id;
    }
    if (!start_in_order) continue;
    // Out of order once (an edited file): the next write puts the whole list in order.
    std::swap(store.cli_executions.front(), store.cli_executions.back());
    upsert_execution_record_in_store(store, process_store_execution("cli-exec-1700000000003"));
    EXPECT_TRUE(std::is_sorted(store.cli_executions.begin(), store.cli_executions.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
  }
}

TEST(CliExecutionStore, SnapshotGathersTailsVerificationsAndTheLatestEscalation) {
  ProcessStoreWorld world;
  EXPECT_FALSE(load_cli_execution_snapshot(world.state, "cli-exec-1", 10).value().has_value());

  auto record = process_store_execution("cli-exec-1");
  record.stdout_path = (world.home.root() / "1.out").string();
  process_store_write(*record.stdout_path, "hello world");
  ASSERT_TRUE(upsert_cli_execution_record(world.state, record));
  ASSERT_TRUE(replace_cli_verification_records(
      world.state, {process_store_verification("cli-exec-1", 9, "late"), process_store_verification("cli-exec-1", 3, "early")}));
  ASSERT_TRUE(replace_cli_verification_records(world.state, {process_store_verification("cli-exec-2", 5, "other")}));
  ASSERT_TRUE(persistence::with_store_mut(world.state, [](store::AppStore& store) {
    for (auto [id, at] : std::vector<std::pair<std::string, std::int64_t>>{{"e-a", 5}, {"e-b", 9}, {"e-c", 9}}) {
      types::CliEscalationRequestRecord request;
      request.id = id;
      request.execution_id = "cli-exec-1";
      request.created_at = at;
      store.cli_escalations.push_back(request);
    }
  }));

  auto snapshot = load_cli_execution_snapshot(world.state, "cli-exec-1", 5);
  ASSERT_TRUE(snapshot && *snapshot);
  EXPECT_EQ((*snapshot)->stdout_tail, "world");
  EXPECT_EQ((*snapshot)->stderr_tail, "");

  // Binary output on a stream still gives a snapshot that can be sent as JSON.
  record.stderr_path = (world.home.root() / "1.err").string();
  process_store_write(*record.stderr_path, std::string("\x89PNG\r\n\x1A\n\0\xFF", 10));
  ASSERT_TRUE(upsert_cli_execution_record(world.state, record));
  auto binary = load_cli_execution_snapshot(world.state, "cli-exec-1", 4);
  ASSERT_TRUE(binary) << binary.error();
  EXPECT_EQ((*binary)->stderr_tail, std::string("\x1A\n\0\xEF\xBF\xBD", 6));
  EXPECT_NO_THROW((void)types::write_record_value(**binary).dump());
  ASSERT_EQ((*snapshot)->verifications.size(), 2u);
  EXPECT_EQ((*snapshot)->verifications[0].summary, "early");
  ASSERT_TRUE((*snapshot)->escalation);
  EXPECT_EQ((*snapshot)->escalation->id, "e-c");

  // Replacing drops every earlier record of the execution, later ones too; an empty
  // list changes nothing.
  ASSERT_TRUE(replace_cli_verification_records(world.state, {process_store_verification("cli-exec-1", 1, "new")}));
  ASSERT_TRUE(replace_cli_verification_records(world.state, {}));
  auto all = *persistence::with_store(world.state, [](const store::AppStore& s) { return s.cli_verifications; });
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].summary, "new");
  EXPECT_EQ(all[1].summary, "other");
}

}  // namespace
}  // namespace vantor::cli_runtime::process_store
