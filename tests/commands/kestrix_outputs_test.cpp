/*
 * Checks how the kind of an artifact is chosen from a request text and, when the text gives no
 * hint, from the source of the run.
 */
#include "commands/kestrix/kestrix_outputs.h"

#include <gtest/gtest.h>

namespace vantor::commands::kestrix_runtime {
namespace {

TEST(KestrixOutputs, ArtifactKindFollowsTheTextThenTheSource) {
  struct Case {
    std::string text, source, kind;
  };
  // Row two holds 配图, which alone gives "image" in row three, but 文案包 wins and gives "copy". Row
  // one shows that letter case is ignored. The last three rows share one neutral text, so only the
  // source decides.
  for (const auto& c : std::vector<Case>{{"请 SAVE-COPY 一下", "chat-session", "copy"},
                                         {"做一份文案包和配图", "chat-session", "copy"},
                                         {"配图三张", "chat-session", "image"},
                                         {"换个封面", "chat-session", "image"},
                                         {"本周复盘", "chat-session", "retro"},
                                         {"写点什么", "scheduled-task", "automation"},
                                         {"写点什么", "long-cycle", "automation"},
                                         {"写点什么", "chat-session", "run"}}) {
    EXPECT_EQ(detect_kestrix_artifact_kind(c.text, c.source), c.kind) << c.text << " / " << c.source;
  }
}

}  // namespace
}  // namespace vantor::commands::kestrix_runtime
