// A tracked folder of many documents, built once, then changed on disk the way a user
// changes it: the edited, deleted, added or renamed file is searchable soon after the
// folder watcher notices, far sooner than a rebuild of the whole folder takes, and every
// answer is the one a fresh full rebuild gives.
#include <chrono>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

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

// Waits until `done` holds, checking every 50 ms; the time it took, or nothing when
// `limit` passed first.
template <class Done>
std::optional<Clock::duration> time_until(Done done, Clock::duration limit) {
  const auto start = Clock::now();
  while (!done()) {
    if (Clock::now() - start > limit) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Clock::now() - start;
}

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

TEST(KnowledgeChangedFilesHeadless, OneChangedFileIsSearchableLongBeforeAFullRebuildAndAnswersMatchIt) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  for (int index = 0; index < kDocuments; ++index) {
    write_file(docs / file_name(index), document_text(index, own_word(index)));
  }

  const auto build_start = Clock::now();
  BuiltSource source(docs);
  source.wait_for_build(own_word(kDocuments - 1), std::chrono::seconds(240));
  ASSERT_EQ(source.grep(own_word(kDocuments - 1)).size(), 1u);
  const auto full_build = Clock::now() - build_start;
  // The watcher waits 1.2 s for a burst of changes to settle. A change is due well before
  // that wait plus half of what building the whole folder took on this machine just now;
  // a rebuild of the whole folder misses that bound.
  const auto bound = std::chrono::milliseconds(1200) + full_build / 2;
  const auto give_up = std::chrono::seconds(120) + full_build * 3;

  // Whether a hit of `word` is in the file `name`.
  auto cites = [&](const std::string& word, const std::string& name) {
    for (const Json& hit : source.grep(word)) {
      if (hit.value("path", "") == name) return true;
    }
    return false;
  };
  const int edited = kDocuments / 2, deleted = kDocuments * 3 / 5, renamed = kDocuments * 7 / 10;
  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<bool()> visible;
  };
  const std::vector<Change> changes = {
      {"edited",
       [&] { write_file(docs / file_name(edited), document_text(edited, "freshword")); },
       [&] { return cites("freshword", file_name(edited)) && !cites(own_word(edited), file_name(edited)); }},
      {"deleted",
       [&] { fs::remove(docs / file_name(deleted)); },
       [&] { return !cites(own_word(deleted), file_name(deleted)); }},
      {"added",
       [&] { write_file(docs / "added.md", document_text(5000, "addedword")); },
       [&] { return cites("addedword", "added.md"); }},
      {"renamed",
       [&] { fs::rename(docs / file_name(renamed), docs / "renamed.md"); },
       [&] { return cites(own_word(renamed), "renamed.md") && !cites(own_word(renamed), file_name(renamed)); }},
  };
  for (const auto& change : changes) {
    ASSERT_FALSE(change.visible()) << change.what;
    change.make();
    auto took = time_until(change.visible, give_up);
    ASSERT_TRUE(took) << change.what << " file never became searchable";
    EXPECT_LT(*took, bound) << change.what << " took " << seconds(*took) << " s; building the folder took "
                            << seconds(full_build) << " s";
  }

  // Every answer after the changes, once the index is at rest, is the one a full rebuild
  // of the folder gives.
  auto at_rest = [&] {
    Json status = source.invoke("knowledge:get-index-status", Json::object())["ok"];
    return status["isBuilding"] == false && status["pendingCount"] == 0;
  };
  ASSERT_TRUE(time_until(at_rest, give_up)) << "the index did not come to rest";
  const std::vector<std::string> words = {own_word(1),       own_word(edited - 1), own_word(edited + 1),
                                          own_word(renamed), own_word(kDocuments - 1), "freshword",
                                          "addedword",       "contract",           "违约",
                                          "paragraph"};
  std::vector<Json> changed_answers;
  for (const auto& word : words) changed_answers.push_back(cited_hits(source, word));

  const Json before = source.invoke("knowledge:get-index-status", Json::object())["ok"];
  Json asked = source.invoke("knowledge:rebuild-catalog", Json{{"mode", "full"}, {"includeVisualIndex", true}});
  ASSERT_TRUE(asked.contains("ok")) << asked;
  auto rebuilt = time_until(
      [&] {
        Json status = source.invoke("knowledge:get-index-status", Json::object())["ok"];
        return status["lastIndexedAt"] != before["lastIndexedAt"] && status["isBuilding"] == false &&
               status["pendingCount"] == 0;
      },
      give_up);
  ASSERT_TRUE(rebuilt) << "the full rebuild did not finish";
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(cited_hits(source, words[i]), changed_answers[i]) << words[i];
  }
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
