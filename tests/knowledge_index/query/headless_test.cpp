/*
 * Drives a headless program through its ipc_invoke requests and checks how the knowledge channels
 * list, search and read. The first test writes a state file that already names one source and
 * expects answers straight from the folder. The other tests share a fixture that registers two
 * folders through the running program, waits until both answer from indexed blocks, and keeps the
 * last search of source B for the tests to use. Files, links and the state file have to exist
 * before the child starts or a folder is registered. The fixture tests then check that links, ids,
 * roots and paths do not reach across a source's border, and that citations agree with their hits.
 */
#include <filesystem>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/pdf_fixture.h"
#include "knowledge_world.h"
#include "support/headless_child.h"

namespace vantor::knowledge_index::query {
namespace {

namespace fs = std::filesystem;

// The library channels of a headless program on a document source that has no indexed
// blocks: lists and searches come from its folder.
TEST(KnowledgeHeadless, GlobGrepAndReadOnASourceFolder) {
  // The files are chosen for their order and count. B.md and b.md differ just in case, so the test
  // needs a file system that keeps them apart; otherwise the total would be 2 and not 3.
  vantor::testing::TempHome home;
  const fs::path docs = home.root() / "docs";
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  testing_world::write_file(docs / "b.md", ten);
  testing_world::write_file(docs / "B.md", "Line in upper B\n");
  testing_world::write_file(docs / "a" / "c.md", "nothing\n");
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the state is complete
  // on disk before the child starts. The extra pair of braces under documentSources makes it an
  // array holding one source object.
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}},
                                    {"activeSpaceId", "space-a"},
                                    {"documentSources",
                                     {{{"id", "src-1"},
                                       {"kind", "tracked-folder"},
                                       {"name", "Docs"},
                                       {"rootPath", docs.string()},
                                       {"locked", false},
                                       {"indexing", false},
                                       {"fileCount", 3},
                                       {"sampleFiles", Json::array()},
                                       {"createdAt", "1"},
                                       {"updatedAt", "1"}}}}}
                                   .dump();

  vantor::testing::HeadlessChild child(home);
  // Takes the payload by value because it adds the source id to it, which lets the calls below
  // name just what they test.
  auto call = [&](int id, const char* channel, Json payload) {
    payload["sourceId"] = "src-1";
    return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}});
  };

  // A limit of 0 returns an empty page, yet totalMatches still counts the three files: the total
  // is taken before the limit cuts the list.
  Json listed = call(1, "knowledge:glob", Json{{"limit", 0}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"]["searchMode"], "filesystem-fallback");
  EXPECT_EQ(listed["ok"]["files"], Json::array());
  EXPECT_EQ(listed["ok"]["totalMatches"], 3);
  // Without a limit the files come back in byte order of their paths: 'B' (66) sorts before 'a'
  // (97), and 'a' before 'b' (98). An order that ignored case would put a/c.md first.
  Json ordered = call(2, "knowledge:glob", Json::object());
  ASSERT_TRUE(ordered.contains("ok")) << ordered;
  std::vector<std::string> paths;
  for (const auto& file : ordered["ok"]["files"]) paths.push_back(file["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"B.md", "a/c.md", "b.md"}));

  Json found = call(3, "knowledge:grep", Json{{"query", "LINE"}, {"limit", 2}});
  ASSERT_TRUE(found.contains("ok")) << found;
  EXPECT_EQ(found["ok"]["searchMode"], "filesystem-fallback");
  ASSERT_EQ(found["ok"]["hits"].size(), 2u);
  EXPECT_EQ(found["ok"]["hits"][0]["path"], "B.md");
  EXPECT_EQ(found["ok"]["hits"][1]["path"], "b.md");

  Json read = call(4, "knowledge:read", Json{{"path", "b.md"}, {"offset", 5}});
  ASSERT_TRUE(read.contains("ok")) << read;
  EXPECT_EQ(read["ok"]["lineStart"], 6);
  EXPECT_EQ(read["ok"]["lineEnd"], 10);
  EXPECT_EQ(read["ok"]["content"], "line 6\nline 7\nline 8\nline 9\nline 10");

  // An answer without an error yields null here, which differs from the expected text and fails
  // the check with the whole answer printed.
  Json missing = call(5, "knowledge:glob", Json{{"path", "x"}});
  EXPECT_EQ(missing.value("error", Json()).dump(), Json("knowledge path does not exist: x").dump()) << missing;
}

// Two tracked folders registered through the running program and indexed by it. Source
// A holds a note and links to a file and a folder outside it, which carry a marker text;
// source B holds one note of its own.
class IndexedSources : public ::testing::Test {
 protected:
  // Stands just in the files under outside, so finding it in an answer shows that a link was
  // followed. "alpha" stands both there and in A's own note, so a search for it would bring up the
  // outside files too if they were indexed.
  static constexpr const char* kMarker = "SECRETMARKER66";

  // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can rely on both ids and
  // on an index that has answered.
  void SetUp() override {
    testing_world::write_file(outside / "secret.md", std::string("# Secret\n\nthe ") + kMarker + " alpha text\n");
    testing_world::write_file(outside / "sub" / "deeper.md", std::string("# Deeper\n\nmore ") + kMarker + " alpha\n");
    testing_world::write_file(docs_a / "note.md", "# Note\n\nvisible alpha text\n");
    // One link to a file and one to a folder, since a folder walk may treat the two differently.
    // Both have to be there before A is registered, or the first build would not meet them.
    fs::create_symlink(outside / "secret.md", docs_a / "leak.md");
    fs::create_directory_symlink(outside, docs_a / "leakdir");
    testing_world::write_file(docs_b / "other.md", "# Other\n\nintro line\n\nbravo text of source b\n");
    vantor::document_parse::testing::write_text_pdf(docs_b / "paged.pdf", "bravo on a page");
    const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    // The state names no document sources, so A and B enter through the ingest channel alone.
    std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}},
                                      {"activeSpaceId", "space-a"}}
                                     .dump();
    child.emplace(home);
    a = add_source(docs_a);
    b = add_source(docs_b);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    // Waits until both sources answer from their blocks and no build is running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls until three things hold in the same round: no build is running, and both searches
    // report a mode that begins with "indexed-blocks". A missing isBuilding counts as still
    // building. The answer for B from the last round stays in hits_b.
    for (;;) {
      Json status = invoke("knowledge:get-index-status", Json::object());
      Json found_a = invoke("knowledge:grep", Json{{"sourceId", a}, {"query", "alpha"}});
      hits_b = invoke("knowledge:grep", Json{{"sourceId", b}, {"query", "bravo"}});
      const bool ready = status["ok"].value("isBuilding", true) == false &&
                         found_a["ok"].value("searchMode", "").starts_with("indexed-blocks") &&
                         hits_b["ok"].value("searchMode", "").starts_with("indexed-blocks");
      if (ready) break;
      // Checked after the ready test, so a round that succeeds just past the deadline still
      // counts. The three answers are printed to show which condition was not met.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << status << found_a << hits_b;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // Counts next_id up so that no two requests of a test share an id.
  Json invoke(const std::string& channel, const Json& payload) {
    return child->request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                          std::chrono::seconds(30));
  }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A source object
  // without an id gives an empty string, which SetUp then rejects.
  std::string add_source(const fs::path& root) {
    Json added = invoke("knowledge:ingest-document-source", Json{{"kind", "tracked-folder"}, {"rootPath", root.string()}});
    EXPECT_TRUE(added.contains("ok")) << added;
    return added["ok"]["source"].value("id", std::string());
  }

  // The order of members matters: home comes first because the three paths are initialised from
  // it, and child comes later so that it is destroyed before home. child is optional because it
  // may be constructed just after the state file is written.
  vantor::testing::TempHome home;
  const fs::path outside = home.root() / "outside";
  const fs::path docs_a = home.root() / "docs-a";
  const fs::path docs_b = home.root() / "docs-b";
  std::optional<vantor::testing::HeadlessChild> child;
  int next_id = 1;
  std::string a;
  std::string b;
  Json hits_b;  // B's search for "bravo"
};

// Nothing a link in A points at outside A reaches A's index: not in searches, lists or
// reads by block id.
TEST_F(IndexedSources, LinksOutOfASourceAreNotIndexed) {
  for (const char* query : {kMarker, "alpha"}) {
    // The limit of 100 is far above the few blocks these small files can give, so a leaked block
    // could not be hidden by the cut.
    Json found = invoke("knowledge:grep", Json{{"sourceId", a}, {"query", query}, {"limit", 100}});
    ASSERT_TRUE(found.contains("ok")) << found;
    // The query itself is echoed back; only what was found counts.
    EXPECT_EQ(found["ok"]["hits"].dump().find(kMarker), std::string::npos) << found;
    EXPECT_EQ(found["ok"]["evidencePack"]["evidences"].dump().find(kMarker), std::string::npos) << found;
    // Reads the block behind the hit as well, because the hit itself may show just part of the
    // block's text.
    for (const auto& hit : found["ok"]["hits"]) {
      ASSERT_TRUE(hit["blockId"].is_string()) << hit;
      Json read = invoke("knowledge:read", Json{{"sourceId", a}, {"blockId", hit["blockId"]}});
      ASSERT_TRUE(read.contains("ok")) << read;
      EXPECT_EQ(read.dump().find(kMarker), std::string::npos) << read;
    }
  }
  Json listed = invoke("knowledge:glob", Json{{"sourceId", a}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  // If the links were followed, the list would also hold leak.md and the files below leakdir.
  // Reading leak.md by its path is refused too, so the border does not depend on the index alone.
  ASSERT_EQ(listed["ok"]["files"].size(), 1u) << listed;
  EXPECT_EQ(listed["ok"]["files"][0]["path"], "note.md");
  Json by_path = invoke("knowledge:read", Json{{"sourceId", a}, {"path", "leak.md"}});
  EXPECT_TRUE(by_path.contains("error")) << by_path;
}

// B's block and anchor read in B's scope, and are refused in A's however A is named.
TEST_F(IndexedSources, ReadsByIdKeepToTheRequestedSource) {
  // The lists are checked first because indexing an empty non-const Json array with [0] would add
  // a null, and the reads below would then be refused for the wrong reason.
  ASSERT_FALSE(hits_b["ok"]["hits"].empty()) << hits_b;
  const Json block_b = hits_b["ok"]["hits"][0]["blockId"];
  ASSERT_FALSE(hits_b["ok"]["hits"][0]["anchorIds"].empty()) << hits_b;
  const Json anchor_b = hits_b["ok"]["hits"][0]["anchorIds"][0];
  // Reading both ids in B first shows that they are valid, so the refusals below come from the
  // scope and not from an unknown id.
  Json own = invoke("knowledge:read", Json{{"sourceId", b}, {"blockId", block_b}});
  ASSERT_TRUE(own.contains("ok")) << own;
  EXPECT_NE(own["ok"]["content"].get<std::string>().find("bravo"), std::string::npos);
  Json own_anchor = invoke("knowledge:read", Json{{"sourceId", b}, {"anchorId", anchor_b}});
  ASSERT_TRUE(own_anchor.contains("ok")) << own_anchor;
  // A is named by its id for the block and for the anchor, and then by its root path for the
  // block. The refusal itself must not quote B's text either.
  for (const Json& payload : {Json{{"sourceId", a}, {"blockId", block_b}}, Json{{"sourceId", a}, {"anchorId", anchor_b}},
                              Json{{"rootPath", docs_a.string()}, {"blockId", block_b}}}) {
    Json crossed = invoke("knowledge:read", payload);
    EXPECT_TRUE(crossed.contains("error")) << payload << crossed;
    EXPECT_EQ(crossed.dump().find("bravo"), std::string::npos) << crossed;
  }
}

// A hit and the citations it names point at the same page and line of the file the user
// opens: a block that starts below the file's first line quotes its own lines, not 1.
TEST_F(IndexedSources, AHitAndItsCitationsNameTheSameLineOfTheFile) {
  // One hit is expected from the markdown file and one from the PDF. The two flags make sure that
  // both kinds were met, since the checks for a path run just when that path turns up.
  ASSERT_GE(hits_b["ok"]["hits"].size(), 2u) << hits_b;
  bool saw_markdown = false;
  bool saw_pdf = false;
  for (const Json& hit : hits_b["ok"]["hits"]) {
    const std::string path = hit["path"];
    if (path == "other.md") {
      saw_markdown = true;
      EXPECT_EQ(hit["lineStart"], 5) << hit;
    }
    if (path == "paged.pdf") {
      saw_pdf = true;
      EXPECT_EQ(hit["page"], 1) << hit;
    }
    ASSERT_FALSE(hit["anchorIds"].empty()) << hit;
    for (const Json& anchor_id : hit["anchorIds"]) {
      Json quoted = invoke("knowledge:read", Json{{"sourceId", b}, {"anchorId", anchor_id}});
      ASSERT_TRUE(quoted.contains("ok")) << quoted;
      EXPECT_EQ(quoted["ok"]["page"], hit["page"]) << quoted << hit;
      EXPECT_GE(quoted["ok"]["lineStart"].get<std::int64_t>(), hit["lineStart"].get<std::int64_t>()) << quoted << hit;
      EXPECT_LE(quoted["ok"]["lineEnd"].get<std::int64_t>(), hit["lineEnd"].get<std::int64_t>()) << quoted << hit;
    }
  }
  EXPECT_TRUE(saw_markdown && saw_pdf) << hits_b;
}

// Roots and paths outside every registered source, however written, are refused by each
// call.
TEST_F(IndexedSources, RootsOutsideEverySourceAreRefused) {
  // This link lies beside both sources, so its own path is outside them as well as its target.
  const fs::path link_to_outside = home.root() / "outside-link";
  fs::create_directory_symlink(outside, link_to_outside);
  // The leakdir root lies inside A by name and leaves it just when the link is resolved. The root
  // with ".." begins with A's path as text, so a plain prefix comparison would accept it. "/"
  // contains both sources but is not inside either.
  for (const std::string& root : {outside.string(), link_to_outside.string(), (docs_a / "leakdir").string(),
                                  (docs_a / ".." / "outside").string(), std::string("/")}) {
    for (const auto& [channel, payload] :
         {std::pair{"knowledge:glob", Json{{"rootPath", root}}},
          std::pair{"knowledge:grep", Json{{"rootPath", root}, {"query", "alpha"}}},
          std::pair{"knowledge:read", Json{{"rootPath", root}, {"path", "secret.md"}}}}) {
      Json answer = invoke(channel, payload);
      EXPECT_TRUE(answer.contains("error")) << channel << payload << answer;
      // An error may repeat the root it refuses, but it must not carry text from the files there.
      EXPECT_EQ(answer.dump().find(kMarker), std::string::npos) << answer;
    }
  }
  for (const std::string& path : {outside.string() + "/secret.md", std::string("../../outside/secret.md"),
                                  std::string("leakdir/secret.md")}) {
    Json read = invoke("knowledge:read", Json{{"sourceId", a}, {"path", path}});
    EXPECT_TRUE(read.contains("error")) << path << read;
    // The same path is tried again with no source or root named, so the refusal must not depend on
    // a source being given.
    Json workspace_read = invoke("knowledge:read", Json{{"path", path}});
    EXPECT_TRUE(workspace_read.contains("error")) << path << workspace_read;
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::query
