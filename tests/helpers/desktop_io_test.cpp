/*
 * Runs the desktop helpers against controlled surroundings: file dialogs, copying an image to the
 * clipboard, and writing base64 payloads to disk. The dialog tests put a scripted zenity first on
 * PATH and check how its output and exit status become results. The clipboard test needs xclip and
 * Xvfb and skips itself without them, while the refusal cases clear the display variables. The
 * base64 tests look at the bytes, the file mode and what is left in the folder.
 */
#include "helpers/desktop_io.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor {
namespace {

using testing::ScopedEnvironment;
using testing::TempHome;
using testing::write_script;

// Reads in binary, so bytes are compared unchanged; a file that cannot be opened reads as an empty
// string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in dialog program that plays a scripted ending.
class NativeDialogs : public ::testing::Test {
 protected:
  // A display has to be named for the helpers to try a dialog at all; the script never connects to
  // it. The temporary folder goes to the front of PATH so that an installed zenity is not started.
  void SetUp() override {
    environment_.set("DISPLAY", ":99");
    environment_.set("WAYLAND_DISPLAY", std::nullopt);
    environment_.prepend_path(home_.root());
  }
  // Writes to the same path each time, so one test can play several endings in turn.
  void play(const std::string& ending) { write_script(home_.root() / "zenity", ending); }

  // Declared before the environment, so the folder on PATH still exists while environment_ is
  // being destroyed.
  TempHome home_;
  ScopedEnvironment environment_;
};

TEST_F(NativeDialogs, OpenDialogAnswersPathsAndTreatsCancelAsAnError) {
  // The shell's printf turns \037 into the separator byte. The output splits into "/a/x.md", a
  // single space and "/b/y.md" with a newline: the blank piece is dropped and the newline is
  // trimmed.
  play("printf '/a/x.md\\037 \\037/b/y.md\\n'");
  auto picked = pick_files_native("选择文件", false, true);
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(*picked, (std::vector<std::string>{"/a/x.md", "/b/y.md"}));

  play("exit 1");
  auto cancelled = pick_files_native("选择文件", false, true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "User canceled.");
}

TEST_F(NativeDialogs, SaveDialogAnswersAPathOrNothing) {
  play("echo '/tmp/out/draft.zip'");
  auto chosen = pick_save_file_native("选择导出位置", "draft.zip", std::string("/tmp/out"));
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, "/tmp/out/draft.zip");

  // The same exit status that is an error for the open dialog is a success without a path here, so
  // callers of the two must handle cancelling differently.
  play("exit 1");
  auto cancelled = pick_save_file_native("选择导出位置", "draft.zip", std::nullopt);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(*cancelled);

  // The script still exits with 1, so the different message shows that the missing session is
  // reported instead of a cancelled dialog.
  environment_.set("DISPLAY", std::nullopt);
  EXPECT_EQ(pick_save_file_native("x", "y", std::nullopt).error().message(), "native file dialogs need a desktop session");
  EXPECT_EQ(pick_files_native("x", true, false).error().message(), "native file dialogs need a desktop session");
}

// A real 2x1 RGBA PNG built here: checksummed chunks around a stored (uncompressed)
// zlib stream.
std::string make_png() {
  // PNG numbers are stored with the highest byte first, and so is the checksum that ends the zlib
  // stream.
  auto put32 = [](std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  };
  auto crc32 = [](std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      // Handles one bit per round: the subtraction gives a mask of all ones when the low bit is
      // set and zero otherwise, which applies the polynomial without a branch.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // The length counts the data alone, while the checksum covers the type and the data.
  auto chunk = [&](std::string_view type, const std::string& data) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + data;
    out += body;
    put32(out, crc32(body));
    return out;
  };
  // The length is given because the literal contains zero bytes, at which a plain string
  // conversion would stop. The same holds for the row below: one filter byte and two pixels of
  // four bytes make 9.
  const std::string header("\0\0\0\x02\0\0\0\x01\x08\x06\0\0\0", 13);
  const std::string rows("\0\xff\0\0\xff\0\0\xff\x80", 9);  // filter byte, then two pixels
  // Adler-32 over the uncompressed row, which zlib expects at the end of the stream.
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : rows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  std::string stream("\x78\x01\x01", 3);
  // A stored block gives its length in two bytes, low byte first, then the complement of both: 9
  // becomes 09 00 f6 ff. The high bytes are fixed, so the row data must stay below 256 bytes.
  stream += static_cast<char>(rows.size());
  stream += '\0';
  stream += static_cast<char>(~rows.size() & 0xff);
  stream += '\xff';
  stream += rows;
  put32(stream, (b << 16) | a);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", stream) + chunk("IEND", "");
}

TEST(CopyImageToClipboard, PutsAPngOnTheXClipboardByteForByte) {
  if (!platform::desktop_session::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  testing::XvfbDisplay display;
  if (!display.available()) GTEST_SKIP() << "Xvfb is not installed";
  TempHome home;
  const std::string png = make_png();
  const auto file = home.root() / "shot.png";
  std::ofstream(file, std::ios::binary) << png;
  ASSERT_TRUE(helpers::copy_image_to_clipboard(file));

  std::string pasted;
  // The clipboard may not be ready at once, so reading is repeated until the bytes match, with a
  // pause of 50 ms after each miss, up to 100 times.
  for (int attempt = 0; attempt < 100 && pasted != png; ++attempt) {
    platform::process::ProcessOptions options;
    options.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "image/png"};
    // Keeps a single read from blocking the test when nobody answers the request.
    options.timeout = std::chrono::seconds(10);
    auto output = platform::process::run_process(options);
    if (output && output->status.success()) pasted = output->stdout_text;
    if (pasted != png) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(pasted, png);
}

TEST(CopyImageToClipboard, RefusesWhatIsNotAPasteableImage) {
  TempHome home;
  // With both variables cleared, no case can reach the clipboard of the desktop running the tests.
  ScopedEnvironment environment;
  environment.set("DISPLAY", std::nullopt);
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  std::ofstream(home.root() / "photo.HEIC", std::ios::binary) << "ftypheic....";
  std::ofstream(home.root() / "noext", std::ios::binary) << "????";
  struct Case {
    std::filesystem::path file;
    std::string error;
  };
  // The message quotes the extension as written, HEIC in capitals, and says "unknown" when there
  // is none or it is not valid UTF-8. A missing file is reported in the same words as an
  // unsupported format.
  const Case cases[] = {
      {home.root() / "photo.HEIC", "无法将图片复制到剪贴板：暂不支持该图片格式 (HEIC)"},
      {home.root() / "noext", "无法将图片复制到剪贴板：暂不支持该图片格式 (unknown)"},
      {home.root() / "missing.png", "无法将图片复制到剪贴板：暂不支持该图片格式 (png)"},
      {home.root() / "bad\xff.\xfe", "无法将图片复制到剪贴板：暂不支持该图片格式 (unknown)"},
  };
  for (const Case& c : cases) EXPECT_EQ(helpers::copy_image_to_clipboard(c.file).error().message(), c.error) << c.file;

  // A real image without a session reaches the clipboard step, which explains itself.
  std::ofstream(home.root() / "ok.jpg", std::ios::binary) << "\xff\xd8\xff\xe0 jpeg";
  EXPECT_EQ(helpers::copy_image_to_clipboard(home.root() / "ok.jpg").error().message(),
            "the system clipboard needs a desktop session");
}

TEST(WriteBase64PayloadToFile, DecodesPlainAndDataUrlPayloads) {
  TempHome home;
  const auto target = home.root() / "voice.wav";
  struct Case {
    std::string_view payload;
    std::optional<std::string> bytes;  // nothing: the decoder refuses it
  };
  const Case cases[] = {
      {"  aGVsbG8=  ", "hello"},
      {"data:audio/wav;base64,aGk=", "hi"},
      {"data:audio/wav;base64, aGk ", "hi"},  // unpadded, through the second decoder
      {"aGk=,  ", std::nullopt},              // nothing after the comma: the whole payload
      {"aGk==", std::nullopt},                // wrong padding fails both ways
      {"data:x;base64,a$b=", std::nullopt},
  };
  for (const Case& c : cases) {
    // Removes the previous case's file, so the check that a refused payload leaves no file speaks
    // for this case alone.
    std::filesystem::remove(target);
    auto written = helpers::write_base64_payload_to_file(c.payload, target);
    if (!c.bytes) {
      ASSERT_FALSE(written) << c.payload;
      EXPECT_TRUE(written.error().message().starts_with("base64 decode failed: ")) << written.error();
      EXPECT_FALSE(std::filesystem::exists(target)) << c.payload;
      continue;
    }
    ASSERT_TRUE(written) << c.payload << ": " << written.error();
    EXPECT_EQ(read_file(target), *c.bytes) << c.payload;
  }
  // The parent folder is not made.
  EXPECT_FALSE(helpers::write_base64_payload_to_file("aGk=", home.root() / "no-such-folder" / "x.wav"));
}

TEST(WriteBase64PayloadToFile, ReplacesAPlantedLinkInsteadOfFollowingIt) {
  TempHome home;
  const auto folder = home.root() / "uploads";
  std::filesystem::create_directory(folder);
  const auto victim = folder / "victim.txt";
  std::ofstream(victim) << "keep me";
  const auto target = folder / "upload.wav";
  std::filesystem::create_symlink(victim, target);

  ASSERT_TRUE(helpers::write_base64_payload_to_file("aGk=", target));
  // Opening the link for writing would have emptied this file, so its text shows that the link
  // itself was replaced.
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(read_file(target), "hi");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Only the permission bits are compared: the owner may read and write, others get nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the two files is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

}  // namespace
}  // namespace vantor
