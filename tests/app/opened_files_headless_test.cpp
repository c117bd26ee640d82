/*
 * Passes files to the headless program as start arguments and checks what the page receives
 * through app:take-opened-files. Taking empties the list, so each file arrives once. The first
 * child stays running for most of the main test, because the later starts on the same home either
 * hand their files to it or are refused.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

namespace fs = std::filesystem;

Json take(testing::HeadlessChild& child, int id) {
  return child.request(id, "ipc_invoke", Json{{"channel", "app:take-opened-files"}})["ok"]["files"];
}

// Returns a copy of the first match. Without a match it returns null, on which value() throws, so
// a missing entry fails the test.
Json by_name(const Json& files, const std::string& name) {
  for (const Json& file : files) {
    if (file.value("name", "") == name) return file;
  }
  return nullptr;
}

TEST(OpenedFilesHeadless, FilesGivenAtStartAndToALaterStartReachThePageOnceEach) {
  testing::TempHome home;
  const fs::path folder = home.home() / "Documents";
  fs::create_directories(folder);
  std::ofstream(folder / "note.md") << "# 标题\n正文\n";
  std::ofstream(folder / "b c.md") << "spaced\n";
  std::ofstream(folder / "cover.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
  std::ofstream(folder / "report.pdf") << "%PDF-1.4\n";
  std::ofstream(folder / "tool.sh") << "#!/bin/sh\n";

  // Seven arguments cover the kinds: plain paths, a file URL whose %20 must become the space in "b
  // c.md", a path that was never created, an existing file of an unsupported type, and a web link.
  testing::HeadlessChild first(home, {(folder / "note.md").string(), "file://" + (folder / "b%20c.md").string(),
                                      (folder / "cover.png").string(), (folder / "report.pdf").string(),
                                      (folder / "gone.md").string(), (folder / "tool.sh").string(),
                                      "https://example.com/post"});
  const Json files = take(first, 1);
  // Missing and unsupported files count too: they are reported with their kind and not dropped.
  ASSERT_EQ(files.size(), 7u) << files.dump();
  struct Case {
    const char* name;
    const char* kind;
  };
  for (const Case& expected : {Case{"note.md", "manuscript"}, Case{"b c.md", "manuscript"}, Case{"cover.png", "picture"},
                               Case{"report.pdf", "document"}, Case{"gone.md", "missing"},
                               Case{"tool.sh", "unsupported"}, Case{"https://example.com/post", "link"}}) {
    EXPECT_EQ(by_name(files, expected.name).value("kind", ""), expected.kind) << expected.name << ": " << files.dump();
  }
  EXPECT_EQ(by_name(files, "note.md")["text"], "# 标题\n正文\n");
  // The eight bytes written above encode to iVBORw0KGgo plus one padding sign, which the prefix
  // leaves out.
  EXPECT_TRUE(by_name(files, "cover.png").value("dataUrl", "").starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_EQ(by_name(files, "report.pdf")["path"], (folder / "report.pdf").string());
  // Taken once.
  EXPECT_TRUE(take(first, 2).empty());

  // A later start on the same data folder hands its file to the running copy and ends
  // at once, instead of refusing as a second copy.
  std::ofstream(folder / "later.md") << "later\n";
  testing::HeadlessChild later(home, {(folder / "later.md").string()});
  // Exit code 0 means the file was handed over; the start without files further down ends with 75.
  EXPECT_EQ(later.finish(std::chrono::seconds(20)), 0) << later.stderr_tail();
  // Waits until the running copy has been told of the file, so the next take cannot come too
  // early.
  first.wait_for_event("app:open-requested", [](const Json& payload) { return payload.value("count", 0) == 1; });
  const Json handed = take(first, 3);
  // Just the new file: the earlier seven were removed by the first take.
  ASSERT_EQ(handed.size(), 1u) << handed.dump();
  EXPECT_EQ(handed[0]["kind"], "manuscript");
  EXPECT_EQ(handed[0]["text"], "later\n");

  // Without files, a second start is still refused as before.
  testing::HeadlessChild refused(home);
  EXPECT_EQ(refused.finish(std::chrono::seconds(20)), 75);
  // Finished last, since both later starts needed this copy running.
  EXPECT_EQ(first.finish(), 0);
}

TEST(OpenedFilesHeadless, AnUnknownOptionIsStillRefusedWithAMessage) {
  testing::TempHome home;
  testing::HeadlessChild child(home, {"--bogus"});
  EXPECT_EQ(child.finish(), 2);
  // Standard error is read on a thread of its own, which may still be at it.
  for (int wait = 0; wait < 200 && child.stderr_tail().find("unknown option") == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(child.stderr_tail().find("unknown option --bogus"), std::string::npos) << child.stderr_tail();
}

}  // namespace
}  // namespace vantor::app
