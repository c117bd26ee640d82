/*
 * Checks which files a finished Kestrix run leaves behind and what they contain.
 * detect_kestrix_artifact_kind picks a kind from text and source, and save_kestrix_outputs writes
 * the run log first and then, for copy, retro and image, one extra file. It returns a JSON record
 * per file with kind, label and path, and the tests open those paths to compare the text exactly.
 * An OutputsWorld puts the workspace inside a temporary home, so each world starts with its own
 * folders.
 */
#include "kestrix/outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::kestrix::runs {
namespace {

namespace fs = std::filesystem;

TEST(KestrixOutputs, ArtifactKindFollowsTheTextThenTheSource) {
  struct Case {
    std::string text, source, kind;
  };
  // Rows with two markers fix the order: copy wins over image, and image over retro. A marker in
  // the text beats the source, so "save-Retro" is a retro even for a runner. Latin markers match
  // in any case, but the source must match exactly: "Scheduled-Task" falls through to "run".
  for (const auto& c : std::vector<Case>{{"请 SAVE-COPY 一下", "chat-session", "copy"},
                                         {"做一份文案包和配图", "chat-session", "copy"},
                                         {"文案包与复盘", "chat-session", "copy"},
                                         {"Please SAVE-IMAGE now", "chat-session", "image"},
                                         {"配图三张", "chat-session", "image"},
                                         {"换个封面", "chat-session", "image"},
                                         {"封面和复盘", "chat-session", "image"},
                                         {"本周复盘", "chat-session", "retro"},
                                         {"save-Retro", "runner-run-now", "retro"},
                                         {"写点什么", "scheduled-task", "automation"},
                                         {"写点什么", "long-cycle-task", "automation"},
                                         {"写点什么", "Scheduled-Task", "run"},
                                         {"写点什么", "scheduler-execution", "run"},
                                         {"巡检一下", "runner-run-now", "run"},
                                         {"写点什么", "chat-session", "run"}}) {
    EXPECT_EQ(detect_kestrix_artifact_kind(c.text, c.source), c.kind) << c.text << " / " << c.source;
  }
}

std::string read_file_text(const fs::path& path) {
  // Binary mode keeps line ends as they were written, which the exact comparisons need. A file
  // that cannot be opened reads as empty text, not as an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct OutputsWorld {
  testing::TempHome home;
  // A pointer because the store can only be filled in the constructor's body, once home exists;
  // declared after home so that it is destroyed before it.
  std::unique_ptr<AppState> state;

  OutputsWorld() {
    store::AppStore store{};
    // Without this setting the workspace would not be tied to the temporary home.
    store.settings = Json{{"workspace_dir", (home.root() / "workspace").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  fs::path kestrix() { return *workspace::kestrix_root(*state); }
  fs::path manuscripts() { return *workspace::manuscripts_root(*state); }
};

TEST(KestrixOutputs, RunLogHasItsThirteenLinesAndTheStemSharesTheSaveTime) {
  OutputsWorld w;
  auto saved = save_kestrix_outputs(*w.state, "run", "context-session:kestrix:kestrix-singleton:space-1",
                                    "look around\nplease", "all fine", "runner-run-now");
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 1U);
  const Json& record = (*saved)[0];
  EXPECT_EQ(record["kind"], "run-log");
  EXPECT_EQ(record["label"], "Kestrix run log");
  EXPECT_FALSE(record.contains("relativePath"));
  const fs::path path = record["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), w.kestrix() / "runs");
  const std::string name = path.filename().string();
  // The file name is session, source and save time joined by "-", then ".md". Colons in the
  // session id are kept.
  const std::string prefix = "context-session:kestrix:kestrix-singleton:space-1-runner-run-now-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  ASSERT_TRUE(name.ends_with(".md"));
  // Cuts off the prefix and the three characters of ".md", which leaves just the time.
  const std::string time = name.substr(prefix.size(), name.size() - prefix.size() - 3);
  EXPECT_FALSE(time.empty());
  EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << time;
  // The time inside the log must be the very one in the file name, so both have to come from a
  // single reading of the clock.
  EXPECT_EQ(read_file_text(path), "# Kestrix Run\n\n- Source: runner-run-now\n"
                                  "- Session: context-session:kestrix:kestrix-singleton:space-1\n- Time: " +
                                      time + "\n\n## Prompt\n\nlook around\nplease\n\n## Response\n\nall fine\n");
}

TEST(KestrixOutputs, EachKindWritesItsExtraFileSecond) {
  struct Case {
    std::string kind, heading, record_kind, label;
    bool in_manuscripts;
    std::string folder;
  };
  // An empty heading goes with the copy package, whose branch below compares the bare response and
  // does not use it.
  const std::vector<Case> cases = {
      // The copy package is the creator's draft: her text alone, named without the session.
      {"copy", "", "manuscript", "Copy package manuscript", true, "kestrix"},
      {"retro", "# Kestrix Retro", "retro", "Retro note", false, "retro"},
      {"image", "# Kestrix Image Prompt Pack", "image-prompts", "Image prompt pack", false, "images"},
  };
  for (const Case& c : cases) {
    OutputsWorld w;
    auto saved = save_kestrix_outputs(*w.state, c.kind, "s-1", "p", "line one\nline two", "chat-session");
    ASSERT_TRUE(saved) << c.kind << ": " << saved.error();
    ASSERT_EQ(saved->size(), 2U) << c.kind;
    EXPECT_EQ((*saved)[0]["kind"], "run-log") << c.kind;
    const Json& extra = (*saved)[1];
    EXPECT_EQ(extra["kind"], c.record_kind);
    EXPECT_EQ(extra["label"], c.label);
    const fs::path path = extra["path"].get<std::string>();
    const fs::path base = c.in_manuscripts ? w.manuscripts() : w.kestrix();
    EXPECT_EQ(path.parent_path(), base / c.folder) << c.kind;
    if (c.in_manuscripts) {
      // Only the manuscript carries a relative path; it is written with "/" and starts below the
      // manuscripts root.
      EXPECT_EQ(extra["relativePath"], "kestrix/" + path.filename().string());
      EXPECT_TRUE(path.filename().string().starts_with("chat-session-")) << path;
      // Nothing is added to the response, not even a line end.
      EXPECT_EQ(read_file_text(path), "line one\nline two");
      continue;
    }
    // The extra file has the run log's name in another folder, so the two can be matched by name.
    EXPECT_EQ(path.filename(), fs::path((*saved)[0]["path"].get<std::string>()).filename()) << c.kind;
    EXPECT_FALSE(extra.contains("relativePath")) << c.kind;
    EXPECT_EQ(read_file_text(path), c.heading + "\n\n> Generated by: chat-session\n\nline one\nline two") << c.kind;
  }
}

TEST(KestrixOutputs, EmptyResponseEndsBothFilesAsTheirShapesSay) {
  OutputsWorld w;
  auto saved = save_kestrix_outputs(*w.state, "retro", "s-1", "p", "", "chat-session");
  ASSERT_TRUE(saved) << saved.error();
  // The log puts a line end after the response, so an empty one leaves three in a row; the retro
  // note adds none and ends after its blank line.
  EXPECT_TRUE(read_file_text((*saved)[0]["path"].get<std::string>()).ends_with("## Response\n\n\n"));
  EXPECT_TRUE(read_file_text((*saved)[1]["path"].get<std::string>()).ends_with("> Generated by: chat-session\n\n"));
}

// Session ids carry task ids and space ids from outside; the stem turns every "/" and
// "." into "-", so no file lands outside its folder.
TEST(KestrixOutputs, HostileSessionIdsStayInTheirFolders) {
  for (const std::string session : {"context-session:kestrix:../../../escape", "/etc/passwd", "..\\..\\x", "a/./b/../c",
                                    ""}) {
    OutputsWorld w;
    auto saved = save_kestrix_outputs(*w.state, "copy", session, "p", "r", "scheduled-task");
    ASSERT_TRUE(saved) << session << ": " << saved.error();
    const fs::path log = (*saved)[0]["path"].get<std::string>();
    const fs::path copy = (*saved)[1]["path"].get<std::string>();
    // Compares the direct parent, so a file in a subfolder would fail as well as one outside.
    EXPECT_EQ(log.parent_path(), w.kestrix() / "runs") << session;
    EXPECT_EQ(copy.parent_path(), w.manuscripts() / "kestrix") << session;
    // stem() removes only the last extension, so a dot left over from the session id would still
    // be found here.
    const std::string stem = log.stem().string();
    EXPECT_EQ(stem.find('/'), std::string::npos) << session;
    EXPECT_EQ(stem.find('.'), std::string::npos) << session;
    EXPECT_EQ(stem.find('\\'), std::string::npos) << session;
  }
  // An empty session keeps its separator, so the stem starts with "-".
  EXPECT_EQ(kestrix_output_stem("", "chat-session", "5"), "-chat-session-5");
  // Only the session part needs replacing here: "../a.b" becomes "---a-b", and source and time
  // follow unchanged.
  EXPECT_EQ(kestrix_output_stem("../a.b", "x", "5"), "---a-b-x-5");
}

TEST(KestrixOutputs, AFailedWriteEndsTheSaveAndKeepsWhatWasWritten) {
  {
    // The runs folder cannot be made: nothing is written at all.
    OutputsWorld w;
    // The temporary stream closes at the end of the statement, so the blocking file is in place
    // before the save starts.
    std::ofstream(w.kestrix() / "runs") << "a file, not a folder";
    auto saved = save_kestrix_outputs(*w.state, "copy", "s-1", "p", "r", "chat-session");
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().message().empty());
    // The log is written first, so its failure must stop the save before the manuscript folder is
    // made.
    EXPECT_FALSE(fs::exists(w.manuscripts() / "kestrix"));
  }
  {
    // The retro folder cannot be made: the run log stays.
    OutputsWorld w;
    std::ofstream(w.kestrix() / "retro") << "a file, not a folder";
    auto saved = save_kestrix_outputs(*w.state, "retro", "s-1", "p", "r", "chat-session");
    ASSERT_FALSE(saved);
    // Exactly one file remains: the log written before the retro note failed. The error does not
    // list it, so a caller learns nothing of its path.
    EXPECT_EQ(std::distance(fs::directory_iterator(w.kestrix() / "runs"), fs::directory_iterator{}), 1);
  }
}

}  // namespace
}  // namespace vantor::kestrix::runs
