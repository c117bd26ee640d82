// A tracked folder of many documents, built once, then changed on disk the way a user
// changes it: the edited, deleted, added or renamed file becomes searchable once the
// folder watcher notices, by an update of that file alone rather than a rebuild of the
// whole folder, and every answer is the one a fresh full rebuild gives.
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"
#include "support/io_faults.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::BuiltSource;

constexpr int kDocuments = 1000;

// About 3 KB of Markdown with one word of its own ("uniq" and its number) and words
// shared by every document.
std::string document_text(int index, const std::string& own_word) {
  static const char* const words[] = {"contract", "breach", "party", "notice", "payment",
                                      "clause",   "court",  "law",   "合同",   "违约"};
  std::string text = fmt::format("# Document {}\n\nThe {} paragraph.\n\n", index, own_word);
  unsigned seed = static_cast<unsigned>(index) * 2654435761u + 1u;
  int paragraph = 0;
  while (text.size() < 3000) {
    text += fmt::format("Paragraph {}: ", paragraph++);
    for (int word = 0; word < 50; ++word) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % std::size(words)];
      text += ' ';
    }
    text += "\n\n";
  }
  return text;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string own_word(int index) { return fmt::format("uniq{:04}", index); }
std::string file_name(int index) { return fmt::format("doc-{:04}.md", index); }

// The hits of `word` whole: block, file, place, citation, snippet and scores.
Json cited_hits(BuiltSource& source, const std::string& word) { return source.grep(word); }

// Waits until `done` holds, checking every 50 ms; false when `limit` passed first.
template <class Done>
bool wait_until(Done done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool at_rest(const Json& status) { return status["isBuilding"] == false && status["pendingCount"] == 0; }

// Waits until no build runs or waits and none has begun or ended for `calm` in a row,
// so that whatever registering the folder set off (the watcher waits 1.2 s for a burst
// of changes to settle before it acts) is over. False when `limit` passed first.
bool wait_until_calm(BuiltSource& source, Clock::duration calm, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  Json last;
  auto calm_since = Clock::now();
  while (Clock::now() < deadline) {
    Json status = source.invoke("knowledge:get-index-status", Json::object())["ok"];
    if (!at_rest(status) || status["lastIndexedAt"] != last) {
      calm_since = Clock::now();
      last = at_rest(status) ? status["lastIndexedAt"] : Json();
    } else if (Clock::now() - calm_since >= calm) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The file "unseen.md" of the folder is also reached through a hard link from outside
// it. A write through that link changes the file without the folder watcher hearing of
// it (the kernel tells a folder's watch only of what is done through a path in that
// folder), so its new text reaches the index only through a rebuild that reads every
// file of the folder. While the index still holds its older text, no such rebuild ran.
std::string unseen_word(int version) { return fmt::format("unseen{:03}", version); }
std::string unseen_text(int version) { return fmt::format("# Unseen\n\nThe {} marker.\n", unseen_word(version)); }

TEST(KnowledgeChangedFilesHeadless, OneChangedFileIsTakenInWithoutRebuildingTheFolderAndAnswersMatchARebuild) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  const fs::path outside = scratch.root() / "outside";
  fs::create_directories(docs);
  fs::create_directories(outside);
  for (int index = 0; index < kDocuments; ++index) {
    write_file(docs / file_name(index), document_text(index, own_word(index)));
  }
  write_file(outside / "unseen.md", unseen_text(0));
  fs::create_hard_link(outside / "unseen.md", docs / "unseen.md");

  const auto build_start = Clock::now();
  BuiltSource source(docs);
  source.wait_for_build(own_word(kDocuments - 1), std::chrono::seconds(240));
  ASSERT_EQ(source.grep(own_word(kDocuments - 1)).size(), 1u);
  // Only how long to wait before giving up; nothing below is timed against it.
  const auto give_up = std::chrono::seconds(120) + (Clock::now() - build_start) * 3;

  // Whether a hit of `word` is in the file `name`.
  auto cites = [&](const std::string& word, const std::string& name) {
    for (const Json& hit : source.grep(word)) {
      if (hit.value("path", "") == name) return true;
    }
    return false;
  };

  // The unseen file's text changed behind the watcher's back. A rebuild still under way
  // from registering the folder may take that text in; then the write is made again
  // with a new text, until one stays out of the index.
  int unseen = 0;
  for (;;) {
    ASSERT_TRUE(wait_until_calm(source, std::chrono::seconds(4), give_up)) << "the index did not come to rest";
    ASSERT_TRUE(cites(unseen_word(unseen), "unseen.md")) << "the unseen file is not indexed as " << unseen_word(unseen);
    ASSERT_LT(unseen, 5) << "every write through the outside link was taken in by a rebuild";
    write_file(outside / "unseen.md", unseen_text(++unseen));
    ASSERT_TRUE(wait_until_calm(source, std::chrono::seconds(4), give_up)) << "the index did not come to rest";
    if (!cites(unseen_word(unseen), "unseen.md")) break;
  }
  auto folder_not_rebuilt = [&] {
    return cites(unseen_word(unseen - 1), "unseen.md") && !cites(unseen_word(unseen), "unseen.md");
  };

  // A text is written beside the folder and moved in, as an editor saves, so that each
  // change reaches the watcher as one notification: a write the watcher saw in two
  // bursts would be two updates, and one asked for while another runs is taken in by a
  // rebuild of everything.
  auto move_in = [&](const std::string& text, const fs::path& target) {
    write_file(outside / "saving.md", text);
    fs::rename(outside / "saving.md", target);
  };
  auto index_at_rest = [&] { return at_rest(source.invoke("knowledge:get-index-status", Json::object())["ok"]); };
  const int edited = kDocuments / 2, deleted = kDocuments * 3 / 5, renamed = kDocuments * 7 / 10;
  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<bool()> visible;
  };
  const std::vector<Change> changes = {
      {"edited",
       [&] { move_in(document_text(edited, "freshword"), docs / file_name(edited)); },
       [&] { return cites("freshword", file_name(edited)) && !cites(own_word(edited), file_name(edited)); }},
      {"deleted",
       [&] { fs::remove(docs / file_name(deleted)); },
       [&] { return !cites(own_word(deleted), file_name(deleted)); }},
      {"added",
       [&] { move_in(document_text(5000, "addedword"), docs / "added.md"); },
       [&] { return cites("addedword", "added.md"); }},
      {"renamed",
       [&] { fs::rename(docs / file_name(renamed), docs / "renamed.md"); },
       [&] { return cites(own_word(renamed), "renamed.md") && !cites(own_word(renamed), file_name(renamed)); }},
  };
  for (const auto& change : changes) {
    ASSERT_FALSE(change.visible()) << change.what;
    change.make();
    ASSERT_TRUE(wait_until(change.visible, give_up)) << change.what << " file never became searchable";
    EXPECT_TRUE(folder_not_rebuilt()) << "the " << change.what << " file was taken in by rebuilding the whole folder";
    // The next change comes once this update is over, as a user's next edit would.
    ASSERT_TRUE(wait_until(index_at_rest, give_up)) << "the index did not come to rest";
  }

  // Every answer after the changes, once the index is at rest, is the one a full rebuild
  // of the folder gives. The unseen file differs between the two by its own word alone,
  // which none of these searches asks for.
  EXPECT_TRUE(folder_not_rebuilt()) << "the folder was rebuilt after the changes";
  const std::vector<std::string> words = {own_word(1),       own_word(edited - 1), own_word(edited + 1),
                                          own_word(renamed), own_word(kDocuments - 1), "freshword",
                                          "addedword",       "contract",           "违约",
                                          "paragraph"};
  std::vector<Json> changed_answers;
  for (const auto& word : words) changed_answers.push_back(cited_hits(source, word));

  Json asked = source.invoke("knowledge:rebuild-catalog", Json{{"mode", "full"}, {"includeVisualIndex", true}});
  ASSERT_TRUE(asked.contains("ok")) << asked;
  // The rebuild read every file once it holds the unseen file's newest text.
  ASSERT_TRUE(wait_until(
      [&] {
        return cites(unseen_word(unseen), "unseen.md") && index_at_rest();
      },
      give_up))
      << "the full rebuild did not finish";
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(cited_hits(source, words[i]), changed_answers[i]) << words[i];
  }
  EXPECT_EQ(source.child->finish(), 0);
}

// Two requests for a build of every source made while the index is idle: the first
// build reads every file, and the follow-up the second leaves takes in only what changed
// after the first began, rather than building everything a second time. The changes are
// files written through links from outside the folder (which the folder watcher does not
// hear of) one after another while the first build runs, so that some are written after
// that build read them. Each build of every source puts a new engine index in place of
// the old one, which it first moves aside under the name the rule counts.
TEST(KnowledgeFollowUpBuildHeadless, TwoRequestsWhileIdleCostOneBuildAndTheFollowUpTakesInChangesMadeMeanwhile) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  const fs::path outside = scratch.root() / "outside";
  fs::create_directories(docs);
  fs::create_directories(outside);
  for (int index = 0; index < kDocuments; ++index) {
    write_file(docs / file_name(index), document_text(index, own_word(index)));
  }
  constexpr int kLinked = 40;
  auto linked_word = [](int file, int version) { return fmt::format("linkword{:02}v{}", file, version); };
  auto linked_name = [](int file) { return fmt::format("linked-{:02}.md", file); };
  for (int file = 0; file < kLinked; ++file) {
    write_file(outside / linked_name(file), fmt::format("# Linked\n\nThe {} marker.\n", linked_word(file, 0)));
    fs::create_hard_link(outside / linked_name(file), docs / linked_name(file));
  }
  const fs::path picture = scratch.root() / "picture.png";
  std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "picture";

  vantor::testing::IoFaults faults(scratch.root() / "faults");
  const auto build_start = Clock::now();
  BuiltSource source(docs);
  source.wait_for_build(own_word(kDocuments - 1), std::chrono::seconds(240));
  const auto give_up = std::chrono::seconds(120) + (Clock::now() - build_start) * 3;
  ASSERT_TRUE(wait_until_calm(source, std::chrono::seconds(4), give_up)) << "the index did not come to rest";
  ASSERT_EQ(source.grep(linked_word(0, 0)).size(), 1u);

  const auto replaced = faults.fail(vantor::testing::IoFaults::Operation::rename, 0, "fulltext-blocks.retired", 0);
  // A user's rebuild, which reads every file, and a change the index does not read (a
  // picture added to the media library), which asks for a build of every source too.
  Json asked = source.invoke("knowledge:rebuild-catalog", Json{{"mode", "full"}, {"includeVisualIndex", true}});
  ASSERT_TRUE(asked.contains("ok")) << asked;
  Json imported = source.invoke("knowledge:ingest-media-assets",
                                Json{{"items", Json::array({Json{{"source", picture.string()}}})}});
  ASSERT_EQ(imported["ok"].value("imported", 0), 1) << imported;

  // While a build runs with its follow-up still waiting, one linked file after another
  // gets a new text. A write after which the index still reads so was made before the
  // follow-up began, which must then take it in; the last one may have raced its start.
  auto waiting_follow_up = [&] {
    const Json status = source.invoke("knowledge:get-index-status", Json::object())["ok"];
    return status["isBuilding"] == true && status["pendingCount"] == 1;
  };
  int written = 0, confirmed = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        if (!waiting_follow_up()) return written > 0 || at_rest(source.invoke("knowledge:get-index-status", Json::object())["ok"]);
        if (written == kLinked) return false;
        write_file(outside / linked_name(written), fmt::format("# Linked\n\nThe {} marker.\n", linked_word(written, 1)));
        ++written;
        if (waiting_follow_up()) confirmed = written;
        return false;
      },
      give_up));
  ASSERT_GT(confirmed, 0) << "the build ended before a change could be made while it ran";
  ASSERT_TRUE(wait_until_calm(source, std::chrono::seconds(4), give_up)) << "the index did not come to rest";

  for (int file = 0; file < confirmed; ++file) {
    EXPECT_EQ(source.grep(linked_word(file, 1)).size(), 1u) << linked_name(file) << " changed during the first build";
    EXPECT_TRUE(source.grep(linked_word(file, 0)).empty()) << linked_name(file);
  }
  for (int file = written; file < kLinked; ++file) EXPECT_EQ(source.grep(linked_word(file, 0)).size(), 1u);
  EXPECT_EQ(source.grep(own_word(kDocuments / 2)).size(), 1u);
  EXPECT_EQ(faults.seen(replaced), 1u) << "the follow-up built every source again";
  EXPECT_EQ(source.child->finish(), 0);
}

// Full rebuilds of a small folder asked one after another: each ends without an error and
// leaves the folder searchable. A rebuild fills its keyword indexes beside the block rows,
// each on a thread of its own, so a lock one of them does not wait for shows here as a
// rebuild that now and then fails with "database is locked".
TEST(KnowledgeRepeatedRebuildHeadless, EveryFullRebuildInARowEndsWithoutAnError) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  constexpr int kNotes = 40;
  for (int index = 0; index < kNotes; ++index) {
    std::ofstream(docs / fmt::format("note-{:02}.md", index))
        << fmt::format("# Note {0}\n\nThe word rebuildword{0} stands in paragraph one.\n\n"
                       "A second paragraph about contracts and 违约责任 in note {0}.\n",
                       index);
  }
  BuiltSource source(docs);
  ASSERT_FALSE(source.source_id.empty());
  const Json built = source.wait_for_build(fmt::format("rebuildword{}", kNotes - 1), std::chrono::seconds(120));
  ASSERT_EQ(built["failedCount"], 0) << built;

  for (int round = 0; round < 60; ++round) {
    const Json before = source.invoke("knowledge:get-index-status", Json::object())["ok"];
    const Json asked =
        source.invoke("knowledge:rebuild-catalog", Json{{"mode", "full"}, {"includeVisualIndex", true}});
    ASSERT_TRUE(asked.contains("ok")) << round << ": " << asked;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    Json now;
    for (;;) {
      now = source.invoke("knowledge:get-index-status", Json::object())["ok"];
      if (now["lastIndexedAt"] != before["lastIndexedAt"] && now["isBuilding"] == false &&
          now["pendingCount"] == 0) {
        break;
      }
      if (now.value("lastError", Json()).is_string() && now["isBuilding"] == false) break;
      ASSERT_LT(Clock::now(), deadline) << round << ": the rebuild did not finish: " << now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(now["failedCount"], 0) << round << ": " << now;
    EXPECT_TRUE(now.value("lastError", Json()).is_null() || now["lastError"] == "") << round << ": " << now;
    ASSERT_EQ(source.grep("rebuildword7").size(), 1u) << round << ": " << now;
  }
  EXPECT_EQ(source.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index
