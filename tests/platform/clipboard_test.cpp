#include "platform/clipboard.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::platform::clipboard {
namespace {

using vantor::testing::ScopedEnvironment;
using vantor::testing::XvfbDisplay;

TEST(ClipboardCommands, WaylandHelperFirstThenX) {
  using Commands = std::vector<std::vector<std::string>>;
  EXPECT_EQ(clipboard_commands("image/png", true, true),
            (Commands{{"wl-copy", "--type", "image/png"}, {"xclip", "-selection", "clipboard", "-t", "image/png", "-i"}}));
  EXPECT_EQ(clipboard_commands("image/gif", false, true),
            (Commands{{"xclip", "-selection", "clipboard", "-t", "image/gif", "-i"}}));
  EXPECT_EQ(clipboard_commands("image/png", true, false), (Commands{{"wl-copy", "--type", "image/png"}}));
  EXPECT_TRUE(clipboard_commands("image/png", false, false).empty());
}

TEST(SetClipboardData, NeedsADesktopSession) {
  ScopedEnvironment environment;
  environment.set("DISPLAY", std::nullopt);
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  auto outcome = set_clipboard_data("bytes", "image/png");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), kNoDesktopSessionText);

  testing::TempHome home;
  environment.set("DISPLAY", ":99");
  environment.set("PATH", home.root().string());  // no xclip there
  EXPECT_EQ(set_clipboard_data("bytes", "image/png").error().message(), kNoDesktopSessionText);
}

TEST(SetClipboardData, AHelperThatFailsGivesItsErrorOutput) {
  ScopedEnvironment environment;
  environment.set("DISPLAY", ":99");
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  testing::TempHome home;
  testing::write_script(home.root() / "xclip", "cat >/dev/null; echo 'Error: Can'\"'\"'t open display: :99 ' >&2; exit 1");
  environment.prepend_path(home.root());
  auto outcome = set_clipboard_data(std::string(300'000, 'x'), "image/png");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Error: Can't open display: :99");
}

// Reads the clipboard as `type`, waiting briefly for the new owner to take it.
std::string read_clipboard(std::string_view type, std::string_view expected) {
  std::string last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    process::ProcessOptions options;
    options.argv = {"xclip", "-o", "-selection", "clipboard", "-t", std::string(type)};
    options.timeout = std::chrono::seconds(10);
    auto output = process::run_process(options);
    if (output && output->status.success()) {
      last = output->stdout_text;
      if (last == expected) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

TEST(SetClipboardData, BytesComeBackFromTheXClipboard) {
  if (!desktop_session::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  XvfbDisplay display;
  if (!display.available()) GTEST_SKIP() << "Xvfb is not installed";
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 70'000; ++i) bytes.push_back(static_cast<char>(i * 7));  // more than a pipe holds
  ASSERT_TRUE(set_clipboard_data(bytes, "image/png"));
  EXPECT_EQ(read_clipboard("image/png", bytes), bytes);
  // The next copy takes the clipboard over.
  ASSERT_TRUE(set_clipboard_data("GIF89a..", "image/gif"));
  EXPECT_EQ(read_clipboard("image/gif", "GIF89a.."), "GIF89a..");
}

}  // namespace
}  // namespace vantor::platform::clipboard
