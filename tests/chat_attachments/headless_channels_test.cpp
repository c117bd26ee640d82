/*
 * Runs the create and discard channels through a real headless child process, to show that a file
 * from outside the workspace is copied in and that discarding removes the copy but not the
 * original.
 */
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::chat_attachments {
namespace {

namespace fs = std::filesystem;

TEST(ChatAttachmentHeadless, OutsidePdfIsStagedAndDiscardedThroughTheShell) {
  testing::TempHome home;
  const fs::path pdf = home.root() / "outside" / "x.pdf";
  fs::create_directories(pdf.parent_path());
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4";

  testing::HeadlessChild child(home);
  Json created = child.request(1, "ipc_invoke",
                               Json{{"channel", "chat:create-path-attachment"}, {"payload", {{"path", pdf.string()}}}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const Json attachment = created["ok"]["attachment"];
  EXPECT_EQ(created["ok"]["success"], true);
  EXPECT_EQ(attachment["processingStrategy"], "document-tool");
  // The match covers the whole string: the staging folder, a 13-digit number, a hyphen and the
  // original name.
  EXPECT_TRUE(std::regex_match(attachment["workspaceRelativePath"].get<std::string>(),
                               std::regex(R"(\.vantor/chat-attachments/\d{13}-x\.pdf)")))
      << attachment["workspaceRelativePath"];
  const fs::path staged = attachment["absolutePath"].get<std::string>();
  EXPECT_TRUE(fs::exists(staged));

  // The attachment from the first reply goes back unchanged, as a client would send it. Its staged
  // copy must exist before this call, or the later absence check would prove nothing.
  Json discarded = child.request(2, "ipc_invoke",
                                 Json{{"channel", "chat:discard-attachments"},
                                      {"payload", {{"attachments", Json::array({attachment})}}}});
  ASSERT_TRUE(discarded.contains("ok")) << discarded;
  EXPECT_EQ(discarded["ok"], Json({{"success", true}}));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::chat_attachments
