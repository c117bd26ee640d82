/*
 * Checks the index of session transcripts: its JSON form, the calls that update, list, look up and
 * remove entries in index.json, and the two sources of an entry's metadata, the stored chat
 * session and the workspace's git branch. Updates go through the file, so the steps within a test
 * build on each other, while each file test has a home of its own. Branch answers are remembered
 * between calls; the tests detect a new git run by the difference in a counter, so earlier queries
 * do not matter.
 */
#include "session_runtime/transcript_index.h"

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "platform/process.h"
#include "session_runtime/bundles.h"
#include "run_git.h"
#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

namespace fs = std::filesystem;
using testing::SessionRuntimeTest;

// Both times get the same value. created_at must be copied before updated_at takes the string by
// move, or it would be left with a moved-from text.
SessionTranscriptFileMeta meta(std::string id, std::string updated_at) {
  SessionTranscriptFileMeta entry;
  entry.session_id = std::move(id);
  entry.created_at = updated_at;
  entry.updated_at = std::move(updated_at);
  return entry;
}

std::vector<std::string> ids_of(const std::vector<SessionTranscriptFileMeta>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.session_id);
  return ids;
}

// Missing keys, a null mode and unknown keys are accepted on reading. A null title, a key given
// twice, a fractional prNumber and a number in place of a boolean each make the whole index
// unreadable.
TEST(TranscriptIndexRecords, ReadingRulesAndView) {
  auto sparse = read_session_transcript_file_index(R"({"sessions":[{"sessionId":"s","mode":null}],"x":1})");
  ASSERT_TRUE(sparse) << sparse.error();
  SessionTranscriptFileMeta expected;
  expected.session_id = "s";
  EXPECT_EQ(sparse->sessions[0], expected);
  auto written = parse_json(session_transcript_file_index_text(*sparse));
  ASSERT_TRUE(written);
  // One key was given with a value, yet all 16 are written back: defaults are spelled out in the
  // file.
  EXPECT_EQ((*written)["sessions"][0].size(), 16u);
  EXPECT_TRUE(read_session_transcript_file_index("{}"));
  for (std::string_view bad : {R"({"sessions":[{"title":null}]})", R"({"sessions":[],"sessions":[]})",
                               R"({"sessions":[{"prNumber":1.5}]})", R"({"sessions":[{"hasCompaction":1}]})",
                               "{broken"}) {
    EXPECT_FALSE(read_session_transcript_file_index(bad)) << bad;
  }

  SessionTranscriptFileMeta entry = meta("s1", "20");
  entry.created_at = "10";
  entry.title = "   ";
  entry.pr_number = 12;
  entry.model_name = "gpt";
  const Json view = transcript_session_meta_value(entry);
  EXPECT_EQ(view["title"], "   ");
  // The blank title stays as it is at the top level, but the nested chatSession replaces it with
  // "New Chat".
  EXPECT_EQ(view["chatSession"], (Json{{"id", "s1"}, {"title", "New Chat"}, {"createdAt", "10"}, {"updatedAt", "20"}}));
  EXPECT_EQ(view["prNumber"], 12);
  EXPECT_TRUE(view["mode"].is_null());
  EXPECT_FALSE(view.contains("modelName"));
  EXPECT_EQ(view.size(), 14u);
  EXPECT_TRUE(dump_compact(view).starts_with(R"({"chatSession":{"createdAt")"));
}

class TranscriptIndexFiles : public SessionRuntimeTest {};

TEST_F(TranscriptIndexFiles, UpdateListLookupAndRemove) {
  auto empty = list_transcript_sessions(state());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A lookup has two layers: the outer result tells whether the index could be read, the inner
  // optional whether the id is in it. An unknown id is a success with an empty optional.
  EXPECT_FALSE(transcript_session_meta_by_id(state(), "s")->has_value());
  ASSERT_TRUE(remove_session_transcript_meta(state(), "s"));
  // Neither listing, looking up nor removing creates the index; the first update does.
  EXPECT_FALSE(fs::exists(transcript_dir() / "index.json"));

  ASSERT_TRUE(update_session_transcript_index(state(), meta("a", "10")));
  ASSERT_TRUE(update_session_transcript_index(state(), meta("b", "9")));
  ASSERT_TRUE(update_session_transcript_index(state(), meta("c", "abc")));
  ASSERT_TRUE(update_session_transcript_index(state(), meta("d", "-5")));
  ASSERT_TRUE(update_session_transcript_index(state(), meta("e", "9")));
  // The file is kept oldest first: -5, 9, 9, 10 by number, then "abc", which compares as bytes.
  // The two nines, b and e, stay in the order they were added.
  EXPECT_EQ(ids_of(*load_session_transcript_file_index(state())),
            (std::vector<std::string>{"d", "b", "e", "a", "c"}));
  // Listing is newest first, yet b still precedes e, so it is not the plain reverse of the file.
  EXPECT_EQ(ids_of(*list_transcript_sessions(state())), (std::vector<std::string>{"c", "a", "b", "e", "d"}));

  // A refresh replaces everything but the first createdAt.
  SessionTranscriptFileMeta refreshed = meta("a", "30");
  refreshed.title = "T";
  ASSERT_TRUE(update_session_transcript_index(state(), refreshed));
  // The id is trimmed before the lookup.
  auto found = transcript_session_meta_by_id(state(), "  a ");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->created_at, "10");
  EXPECT_EQ((*found)->updated_at, "30");
  EXPECT_EQ((*found)->title, "T");

  // "latest" goes through the bundle index; without bundles it is looked up literally.
  EXPECT_FALSE(transcript_session_meta_by_id(state(), "latest")->has_value());
  ASSERT_TRUE(update_session_transcript_index(state(), meta("latest", "1")));
  EXPECT_EQ((*transcript_session_meta_by_id(state(), "latest"))->session_id, "latest");

  // Removing an id that is not in the index succeeds and leaves the file's bytes as they were.
  const std::string before = read_file(transcript_dir() / "index.json");
  ASSERT_TRUE(remove_session_transcript_meta(state(), "nobody"));
  EXPECT_EQ(read_file(transcript_dir() / "index.json"), before);
  ASSERT_TRUE(remove_session_transcript_meta(state(), "a"));
  EXPECT_FALSE(transcript_session_meta_by_id(state(), "a")->has_value());
}

// A failed read must not be taken for an empty index, or the next update would overwrite every
// entry. Here the outer result itself is false, unlike the empty optional for an unknown id.
TEST_F(TranscriptIndexFiles, DamagedIndexFailsEveryOperationAndStays) {
  write_file(transcript_dir() / "index.json", "{not json");
  EXPECT_FALSE(list_transcript_sessions(state()));
  EXPECT_FALSE(transcript_session_meta_by_id(state(), "s"));
  EXPECT_FALSE(update_session_transcript_index(state(), meta("s", "1")));
  EXPECT_FALSE(remove_session_transcript_meta(state(), "s"));
  EXPECT_EQ(read_file(transcript_dir() / "index.json"), "{not json");
}

TEST_F(TranscriptIndexFiles, TheCapDropsTheOldestAndItsTranscript) {
  write_file(transcript_dir() / "s0.jsonl", "x\n");
  for (int i = 0; i < 201; ++i) {
    // The times run from 100 to 300, so s0 is the oldest. The 201st update exceeds the cap of 200
    // by one, which drops s0 from the index and deletes its transcript file.
    ASSERT_TRUE(update_session_transcript_index(state(), meta(fmt::format("s{}", i), std::to_string(100 + i))));
  }
  auto entries = load_session_transcript_file_index(state());
  ASSERT_EQ(entries->size(), 200u);
  EXPECT_EQ(entries->front().session_id, "s1");
  EXPECT_FALSE(fs::exists(transcript_dir() / "s0.jsonl"));
}

// Metadata values of the wrong kind are dropped without failing the snapshot: the number as prUrl,
// and the text "12" and the fraction 12.5 as prNumber, all come out empty. Empty texts, in
// contrast, are kept as empty texts.
TEST_F(TranscriptIndexFiles, SnapshotReadsTheStoredSessionAndGit) {
  ASSERT_TRUE(persistence::with_store_mut(state(), [](store::AppStore& store) {
    store::ChatSessionRecord session;
    session.id = "s1";
    session.title = "";
    session.metadata = Json::parse(R"({"mode":"code","tag":"","prNumber":12,"prUrl":5,"worktreePath":"/w"})");
    store.chat_sessions.push_back(session);
    store::ChatSessionRecord other;
    other.id = "s2";
    other.title = "Other";
    other.metadata = Json::parse(R"({"prNumber":"12"})");
    store.chat_sessions.push_back(other);
    store::ChatSessionRecord fraction;
    fraction.id = "s3";
    fraction.metadata = Json::parse(R"({"prNumber":12.5})");
    store.chat_sessions.push_back(fraction);
  }));
  auto stored = session_transcript_metadata_snapshot(state(), "s1", "default", "openai", "gpt", 3, "77", "sum");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, "");
  EXPECT_EQ(stored->mode, "code");
  EXPECT_EQ(stored->tag, "");
  EXPECT_EQ(stored->pr_number, 12);
  EXPECT_EQ(stored->pr_url, std::nullopt);
  EXPECT_EQ(stored->worktree_path, "/w");
  // The one time passed in fills both fields; keeping an earlier createdAt is left to the index
  // update.
  EXPECT_EQ(stored->created_at, "77");
  EXPECT_EQ(stored->updated_at, "77");
  EXPECT_EQ(stored->message_count, 3);
  EXPECT_EQ(stored->git_branch, std::nullopt);  // the temporary workspace is no work tree
  EXPECT_EQ(session_transcript_metadata_snapshot(state(), "s2", "", "", std::nullopt, 0, "", "")->pr_number, std::nullopt);
  EXPECT_EQ(session_transcript_metadata_snapshot(state(), "s3", "", "", std::nullopt, 0, "", "")->pr_number, std::nullopt);

  // An id without a stored session still yields a snapshot, with the default title and no mode.
  auto unknown = session_transcript_metadata_snapshot(state(), "nobody", "m", "chat", std::nullopt, 0, "1", "");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->title, "New Chat");
  EXPECT_EQ(unknown->mode, std::nullopt);
}

void git(const fs::path& folder, const std::vector<std::string>& args) { git_test::run_git(folder, args); }

// The second number of each answer is the count of git runs the call caused: 1 for a fresh query,
// 0 for a remembered answer.
TEST_F(TranscriptIndexFiles, GitBranchIsRememberedUntilHeadChanges) {
  // The branch and how many times git was started for it.
  auto ask = [](const fs::path& folder) {
    const auto before = git_branch_queries_started();
    auto branch = workspace_git_branch(folder);
    return std::make_pair(branch, git_branch_queries_started() - before);
  };
  using Answer = std::pair<std::optional<std::string>, std::uint64_t>;

  const fs::path repo = home().root() / "repo";
  fs::create_directories(repo / "sub");
  EXPECT_EQ(ask(repo), Answer(std::nullopt, 1));
  // That a folder has no branch is remembered as well, so a workspace without git does not start a
  // process each time.
  EXPECT_EQ(ask(repo), Answer(std::nullopt, 0));
  // Entries made in the folder, as the start and the tools make them in a workspace,
  // change nothing git answers.
  fs::create_directories(repo / "made");
  std::ofstream(repo / "note.md") << "a note\n";
  EXPECT_EQ(ask(repo), Answer(std::nullopt, 0));
  git(repo, {"init", "-q", "-b", "feature/x"});
  git(repo, {"commit", "-q", "--allow-empty", "-m", "start"});
  // The repository created since the last call makes the remembered "no branch" invalid.
  EXPECT_EQ(ask(repo), Answer("feature/x", 1));
  EXPECT_EQ(ask(repo), Answer("feature/x", 0));
  fs::remove(repo / "note.md");
  EXPECT_EQ(ask(repo), Answer("feature/x", 0));
  // The same path made anew is another folder.
  const fs::path moved = home().root() / "repo-moved";
  fs::rename(repo, moved);
  fs::create_directories(repo / "sub");
  EXPECT_EQ(ask(repo), Answer(std::nullopt, 1));
  fs::remove_all(repo);
  fs::rename(moved, repo);
  // The folder is back at its old path, but the answer held for that path belonged to the folder
  // in between, so git runs once more.
  EXPECT_EQ(ask(repo), Answer("feature/x", 1));
  EXPECT_EQ(ask(repo / "sub"), Answer("feature/x", 1));
  // A subfolder has an answer of its own, while "sub/.." is recognised as the repository's folder
  // and shares its answer.
  EXPECT_EQ(ask(repo / "sub" / ".."), Answer("feature/x", 0));
  git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(ask(repo), Answer("HEAD", 1));
  // The subfolder holds no ".git", yet its answer also expires when the HEAD of the repository
  // above it changes.
  EXPECT_EQ(ask(repo / "sub"), Answer("HEAD", 1));

  // A linked work tree's ".git" is a file naming its own HEAD elsewhere.
  const fs::path linked = home().root() / "linked";
  git(repo, {"worktree", "add", "-q", "-b", "side", linked.string()});
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  EXPECT_EQ(ask(linked), Answer("side", 1));
  EXPECT_EQ(ask(linked), Answer("side", 0));
  git(linked, {"checkout", "-q", "-b", "side-2"});
  EXPECT_EQ(ask(linked), Answer("side-2", 1));
  // Switching the branch in the linked work tree changes that tree's HEAD alone, so the main
  // folder's answer stays valid.
  EXPECT_EQ(ask(repo), Answer("HEAD", 0));

  EXPECT_EQ(ask(home().root() / "missing"), Answer(std::nullopt, 1));
  EXPECT_EQ(ask(home().root() / "missing"), Answer(std::nullopt, 0));
}

TEST_F(TranscriptIndexFiles, AnOldBranchAnswerIsAskedAgainBesideTheSaveThatFindsIt) {
  const fs::path repo = home().root() / "aged";
  const fs::path other = home().root() / "other";
  fs::create_directories(repo);
  fs::create_directories(other);
  for (const auto& [folder, branch] : {std::pair{repo, "first"}, std::pair{other, "second"}}) {
    git(folder, {"init", "-q", "-b", branch});
    git(folder, {"commit", "-q", "--allow-empty", "-m", "start"});
  }
  const auto before = git_branch_queries_started();
  EXPECT_EQ(workspace_git_branch(repo), "first");
  // What git answers changes where the files of the work tree do not show it (here its
  // environment): the remembered answer stands while it is fresh, and once it is old the
  // save that finds it still gets it at once while git is asked again beside it.
  ASSERT_EQ(::setenv("GIT_DIR", (other / ".git").c_str(), 1), 0);
  // The destructor clears the variable on every way out of the test, including an early return
  // from a failed assertion; otherwise later git calls in this process would still be sent to the
  // other repository.
  struct Unset {
    ~Unset() { ::unsetenv("GIT_DIR"); }
  } unset;
  EXPECT_EQ(workspace_git_branch(repo), "first");
  // The pause has to outlast the time for which an answer counts as fresh.
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  EXPECT_EQ(workspace_git_branch(repo), "first");
  std::optional<std::string> later;
  // The new answer arrives in the background, so it is polled for, with pauses of up to 400 × 25
  // ms = 10 s in total, ending as soon as it shows.
  for (int i = 0; i < 400 && later != "second"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    later = workspace_git_branch(repo);
  }
  EXPECT_EQ(later, "second");
  // Two runs: the first query and one refresh. The calls made while the refresh is under way must
  // not start more.
  EXPECT_EQ(git_branch_queries_started() - before, 2u) << "git was asked more than once again";
}

}  // namespace
}  // namespace vantor::session_runtime
