#include "tools/workspace_search/workspace_search.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::tools::workspace_search {
namespace {

namespace fs = std::filesystem;

// The search of a payload, read as the file tool reads its arguments.
knowledge_index::query::KnowledgeSearchRequest search_request(const Json& payload) {
  return knowledge_index::query::read_knowledge_search_request(payload);
}

void write_search_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A workspace folder "ws" in a temporary home, the default space, and one chat session
// "s1" without a working directory.
class WorkspaceSearch : public ::testing::Test {
 protected:
  WorkspaceSearch() {
    fs::create_directories(ws());
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", ws().string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  fs::path ws() const { return home.home() / "ws"; }
  Result<Json> search(Json payload) { return execute_search(*state, std::nullopt, search_request(payload)); }

  // The "path:line" of every hit, the line empty for a path hit.
  static std::vector<std::string> hit_places(const Json& answer) {
    std::vector<std::string> places;
    for (const Json& hit : answer["hits"]) {
      places.push_back(hit["path"].get<std::string>() + ":" +
                       (hit["lineNumber"].is_null() ? "" : std::to_string(hit["lineNumber"].get<int>())));
    }
    return places;
  }

  testing::TempHome home;
  std::unique_ptr<AppState> state;
};

TEST_F(WorkspaceSearch, PathHitComesBeforeTheFilesLinesAndTheLimitCutsThem) {
  write_search_file(ws() / "notes" / "Hello.md", "one\ntwo\nsay HELLO there\nfour\nfive\nsix\n   hello again  \n");
  auto answer = search({{"query", " hello "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(hit_places(*answer), (std::vector<std::string>{"notes/Hello.md:", "notes/Hello.md:3", "notes/Hello.md:7"}));
  EXPECT_EQ((*answer)["hits"][0],
            (Json{{"lineNumber", nullptr}, {"matchType", "path"}, {"name", "Hello.md"}, {"path", "notes/Hello.md"},
                  {"snippet", "notes/Hello.md"}}));
  EXPECT_EQ((*answer)["hits"][2]["snippet"], "hello again");
  EXPECT_EQ((*answer)["hits"][2]["matchType"], "content");
  EXPECT_EQ((*answer)["pattern"], "**/*");
  EXPECT_EQ((*answer)["query"], "hello");
  EXPECT_EQ((*answer)["rootPath"], fs::canonical(ws()).string());
  EXPECT_EQ((*answer)["scopeKind"], "workspace");
  EXPECT_EQ((*answer)["totalMatches"], 3);

  auto two = search({{"query", "hello"}, {"limit", "2"}, {"snippetChars", 5}});
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(hit_places(*two), (std::vector<std::string>{"notes/Hello.md:", "notes/Hello.md:3"}));
  EXPECT_EQ((*two)["hits"][0]["snippet"], "notes");
  EXPECT_EQ((*two)["hits"][1]["snippet"], "say H");
  EXPECT_EQ((*two)["totalMatches"], 2);

  auto none = search({{"query", "hello"}, {"limit", 0}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE((*none)["hits"].empty());
  EXPECT_EQ((*none)["totalMatches"], 0);
}

TEST_F(WorkspaceSearch, LinesSplitAtLineFeedsAndFilesGoInByteOrder) {
  write_search_file(ws() / "a.md", "x a\r\nx b");
  write_search_file(ws() / "B.md", "x\n\n");
  write_search_file(ws() / "code" / "main.CPP", "int x;\n");
  write_search_file(ws() / "data.bin", "x\n");  // not a text format: path only
  auto answer = search({{"query", "X"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(hit_places(*answer), (std::vector<std::string>{"B.md:1", "a.md:1", "a.md:2", "code/main.CPP:1"}));
  EXPECT_EQ((*answer)["hits"][1]["snippet"], "x a");  // the carriage return stays out
  EXPECT_EQ((*answer)["hits"][2]["snippet"], "x b");  // a last line without a line feed counts
}

TEST_F(WorkspaceSearch, TextThatIsNotUtf8AnywhereLosesOnlyItsContentHits) {
  write_search_file(ws() / "needle.json", "{\"needle\": \"\xff\"}\n");
  std::string late = "needle first\n";
  for (int i = 0; i < 20000; ++i) late += "filler line\n";
  write_search_file(ws() / "late.txt", late + "bad \xc3\x28 byte\n");
  write_search_file(ws() / "fine.txt", "a needle\n");
  auto answer = search({{"query", "needle"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(hit_places(*answer), (std::vector<std::string>{"fine.txt:1", "needle.json:"}));
}

TEST_F(WorkspaceSearch, PatternAndPathChooseTheFiles) {
  write_search_file(ws() / "Notes" / "a.md", "term\n");
  write_search_file(ws() / "Notes" / "deep" / "b.md", "term\n");
  write_search_file(ws() / "Notes" / "c.txt", "term\n");
  write_search_file(ws() / "top.md", "term\n");
  struct Case {
    Json payload;
    std::string pattern;
    std::vector<std::string> places;
  };
  const std::vector<Case> cases = {
      {{{"pattern", "*.MD"}}, "*.MD", {"Notes/a.md:1", "Notes/deep/b.md:1", "top.md:1"}},
      {{{"pattern", "Notes\\deep\\*"}}, "Notes/deep/*", {"Notes/deep/b.md:1"}},
      {{{"pattern", "**/c.txt"}, {"path", "top.md"}}, "**/c.txt", {"Notes/c.txt:1"}},
      {{{"path", "Notes"}}, "Notes/**/*", {"Notes/a.md:1", "Notes/c.txt:1", "Notes/deep/b.md:1"}},
      {{{"path", "Notes/deep/"}}, "Notes/deep/**/*", {"Notes/deep/b.md:1"}},
      {{{"path", "Notes/c.txt"}}, "Notes/c.txt", {"Notes/c.txt:1"}},
      {{{"path", "."}}, "**/*", {"Notes/a.md:1", "Notes/c.txt:1", "Notes/deep/b.md:1", "top.md:1"}},
  };
  for (const auto& c : cases) {
    Json payload = c.payload;
    payload["query"] = "term";
    auto answer = search(payload);
    ASSERT_TRUE(answer) << payload.dump() << ": " << answer.error();
    EXPECT_EQ((*answer)["pattern"], c.pattern) << payload.dump();
    EXPECT_EQ(hit_places(*answer), c.places) << payload.dump();
  }
}

TEST_F(WorkspaceSearch, BadInputFailsWithItsOwnText) {
  const std::string missing = R"(Search(path="workspace://", query="...") requires query)";
  struct Case {
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"pattern", "*.md"}}, missing},
      {{{"query", "   "}, {"pattern", "*.md"}}, missing},
      {{{"query", "q"}, {"pattern", "/etc/*"}}, "absolute patterns are not allowed"},
      {{{"query", "q"}, {"pattern", "\\etc\\*"}}, "absolute patterns are not allowed"},
      {{{"query", "q"}, {"pattern", "a/../b"}}, "parent directory traversal is not allowed"},
      {{{"query", "q"}, {"pattern", "a\\.."}}, "parent directory traversal is not allowed"},
      {{{"query", "q"}, {"pattern", "a**"}},
       "invalid glob pattern: Pattern syntax error near position 0: recursive wildcards must form a single path component"},
      {{{"query", "q"}, {"pattern", "***"}},
       "invalid glob pattern: Pattern syntax error near position 2: wildcards are either regular `*` or recursive `**`"},
      {{{"query", "q"}, {"pattern", "x/[a"}}, "invalid glob pattern: Pattern syntax error near position 2: invalid range pattern"},
      {{{"query", "q"}, {"path", "../elsewhere"}}, "path is outside currentSpaceRoot"},
  };
  for (const auto& c : cases) {
    auto answer = search(c.payload);
    ASSERT_FALSE(answer) << c.payload.dump();
    EXPECT_EQ(answer.error().message(), c.error) << c.payload.dump();
  }
}

TEST(WorkspaceGlobSyntax, NamesTheFaultAndItsPosition) {
  for (const char* fine : {"**/*", "a/**/b", "a/**", "**", "[]]", "[!]]", "[a-z]*.md", "*.md", "é/[!x]"}) {
    EXPECT_EQ(glob_syntax_error(fine), std::nullopt) << fine;
  }
  struct Case {
    const char* pattern;
    const char* error;
  };
  for (auto c : {Case{"a/**b", "Pattern syntax error near position 4: recursive wildcards must form a single path component"},
                 Case{"é**", "Pattern syntax error near position 0: recursive wildcards must form a single path component"},
                 Case{"a/****", "Pattern syntax error near position 4: wildcards are either regular `*` or recursive `**`"},
                 Case{"[!]", "Pattern syntax error near position 0: invalid range pattern"},
                 Case{"a[z-a]", "Pattern syntax error near position 1: invalid range pattern"}}) {
    EXPECT_EQ(glob_syntax_error(c.pattern), std::optional<std::string>(c.error)) << c.pattern;
  }
}

TEST_F(WorkspaceSearch, LinksStayInsideTheRootAndCyclesEnd) {
  const fs::path outside = home.home() / "outside";
  write_search_file(outside / "secret.md", "token outside\n");
  write_search_file(ws() / "inner" / "real.md", "token inside\n");
  fs::create_directory_symlink(outside, ws() / "out-dir");
  fs::create_symlink(outside / "secret.md", ws() / "out-file.md");
  fs::create_directory_symlink(ws(), ws() / "inner" / "loop");
  fs::create_symlink(ws() / "inner" / "real.md", ws() / "alias.md");
  auto answer = search({{"query", "token"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(hit_places(*answer), (std::vector<std::string>{"alias.md:1", "inner/real.md:1"}));

  auto through_link = search({{"query", "token"}, {"path", "out-dir"}});
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(through_link.error().message().starts_with("path is outside currentSpaceRoot")) << through_link.error();
}

TEST_F(WorkspaceSearch, ASessionWithAWorkingDirectorySearchesOnlyThere) {
  write_search_file(ws() / "pkg" / "body.md", "word\n");
  write_search_file(ws() / "other.md", "word\n");
  ASSERT_TRUE(state->store->with(
      [&](store::AppStore& store) {
        store::ChatSessionRecord session;
        session.id = "s-pkg";
        session.metadata = Json{{"workingDirectory", (ws() / "pkg").string()}};
        store.chat_sessions.push_back(session);
      },
      "lock"));
  auto answer = execute_search(*state, "s-pkg", search_request({{"query", "word"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["rootPath"], fs::canonical(ws() / "pkg").string());
  EXPECT_EQ(hit_places(*answer), std::vector<std::string>{"body.md:1"});
  auto outside = execute_search(*state, "s-pkg", search_request({{"query", "word"}, {"path", "../other.md"}}));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "path is outside currentPackageRoot");
}

TEST_F(WorkspaceSearch, AFolderThatCannotBeListedFailsTheWholeCall) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  write_search_file(ws() / "open.md", "word\n");
  write_search_file(ws() / "a" / "closed" / "x.md", "word\n");
  fs::permissions(ws() / "a" / "closed", fs::perms::none);
  auto answer = search({{"query", "word"}});
  fs::permissions(ws() / "a" / "closed", fs::perms::owner_all);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message().find("Permission denied"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace vantor::tools::workspace_search
