// The one-file move's archive: a staged world goes into one .tar.zst that plain tar and
// zstd read, and comes back file for file; the keys only sealed with the passphrase, a
// wrong or missing one refused in words before anything is unpacked; a file made to
// lead out of its folder refused.
#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "backup/move_archive.h"
#include "backup/restore_test_files.h"
#include "platform/process.h"
#include "support/folder_snapshot.h"
#include "support/temp_home.h"

namespace vantor::backup::archive_test {
namespace {

namespace fs = std::filesystem;

using test_files::read_file;
using test_files::write_file;

// A staged world: the manifest, a stripped model configuration and a few files; the
// secrets folder beside it holds the configuration with its key.
fs::path staged_world(const fs::path& root) {
  const fs::path staged = root / "staged";
  // The first test reads counts.manuscripts back as 2 from the manifest the reader returns.
  write_file(staged / "manifest.json", R"({"format": 1, "counts": {"manuscripts": 2}, "items": {}})");
  write_file(staged / "home" / "vantor-state.json", R"({"settings": {}})");
  // The key is blank here, while the secrets folder below holds the same relative path with a real
  // one. The value found after reading therefore tells whether the secrets were put back.
  write_file(staged / "home" / "model-config.json", R"({"apiKey": ""})");
  write_file(staged / "home" / "sessions" / "s1.jsonl", "{\"role\":\"user\"}\n");
  write_file(staged / "workspace" / "manuscripts" / "第一章.md", "# 第一章\n正文");
  // Three MiB of 'x' with a letter at every 97th byte: offset 0 gets 'a', offset 97 gets 't' (97 %
  // 26 = 19). The content repeats enough to compress well, yet is not one single run.
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  write_file(staged / "workspace" / "media" / "clip.bin", big);
  // No file implies this folder, so it survives only if the archive carries folders as entries of
  // their own. The snapshots taken with folders = true notice its loss.
  fs::create_directories(staged / "workspace" / "notes" / "empty");
  // Kept beside the staged folder, not in it, so writing the staged world alone cannot pick up the
  // key.
  write_file(root / "secrets" / "home" / "model-config.json", R"({"apiKey": "sk-the-secret"})");
  return staged;
}

TEST(MoveArchive, AWorldComesBackFileForFileAndPlainTarReadsIt) {
  testing::TempHome home;
  const fs::path staged = staged_world(home.root());
  const fs::path file = home.root() / "out" / "world.tar.zst";
  fs::create_directories(file.parent_path());
  auto bytes = write_world_archive(staged, std::nullopt, file);
  ASSERT_TRUE(bytes) << bytes.error();
  // The count returned is the size of the finished file on disk, not the bytes that went in.
  EXPECT_EQ(*bytes, fs::file_size(file));
  // The limit is the size of clip.bin alone, 3145728 bytes, so the whole archive must be smaller
  // than its largest member.
  EXPECT_LT(*bytes, 3u << 20);  // compressed

  auto read = read_world_archive(file, std::nullopt, home.root() / "in");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->had_secrets);
  EXPECT_EQ(read->manifest["counts"]["manuscripts"], 2);
  EXPECT_EQ(testing::folder_snapshot(home.root() / "in", {.folders = true}),
            testing::folder_snapshot(staged, {.folders = true}));

  // Portable: the system's tar with zstd unpacks it without this program.
  fs::create_directories(home.root() / "tar");
  platform::process::ProcessOptions options;
  options.argv = {"tar", "--zstd", "-xf", file.string(), "-C", (home.root() / "tar").string()};
  auto run = platform::process::run_process(options);
  ASSERT_TRUE(run) << run.error();
  // A result from run_process only says that tar ran; whether it could unpack the file shows in
  // its exit code.
  EXPECT_EQ(run->status.code, 0) << run->stderr_text;
  EXPECT_EQ(read_file(home.root() / "tar" / "workspace" / "manuscripts" / "第一章.md"), "# 第一章\n正文");
}

TEST(MoveArchive, KeysTravelOnlySealedAndOpenOnlyWithTheirPassphrase) {
  testing::TempHome home;
  const fs::path staged = staged_world(home.root());
  const fs::path file = home.root() / "world.tar.zst";
  // The listed path is relative to the secrets folder and matches the place in the world where the
  // file belongs.
  ArchiveSecrets secrets{home.root() / "secrets", {"home/model-config.json"}, "正确的密码 horse"};
  ASSERT_TRUE(write_world_archive(staged, secrets, file));
  // The key is nowhere in the file as text, compressed or not.
  fs::create_directories(home.root() / "tar");
  platform::process::ProcessOptions options;
  options.argv = {"tar", "--zstd", "-xf", file.string(), "-C", (home.root() / "tar").string()};
  ASSERT_TRUE(platform::process::run_process(options));
  // The search runs over the unpacked files because compression could hide a plainly stored key
  // from a search of the archive's raw bytes.
  for (const auto& [name, text] : testing::folder_snapshot(home.root() / "tar")) {
    EXPECT_EQ(text.find("sk-the-secret"), std::string::npos) << name;
  }
  // Without this check, an archive that dropped the secrets, or a tar run that unpacked nothing,
  // would pass the loop above.
  EXPECT_TRUE(fs::exists(home.root() / "tar" / kSealedSecretsMember));

  struct Case {
    std::optional<std::string> passphrase;
    std::string words;
  };
  // A missing passphrase and a wrong one must be told apart by their messages. Both rounds use the
  // same target folder, which must still be absent after each.
  for (const Case& refused : {Case{std::nullopt, "请输入导出时设置的密码"}, Case{"错误的密码", "密码不对"}}) {
    const fs::path into = home.root() / "refused";
    auto read = read_world_archive(file, refused.passphrase, into);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find(refused.words), std::string::npos) << read.error();
    EXPECT_FALSE(fs::exists(into)) << "nothing is unpacked before the passphrase is known good";
  }
  auto read = read_world_archive(file, secrets.passphrase, home.root() / "in");
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->had_secrets);
  // The sealed file has replaced the staged one with the blank key at the same path.
  EXPECT_EQ(read_file(home.root() / "in" / "home" / "model-config.json"), R"({"apiKey": "sk-the-secret"})");
  EXPECT_EQ(read_file(home.root() / "in" / "workspace" / "manuscripts" / "第一章.md"), "# 第一章\n正文");
  EXPECT_FALSE(fs::exists(home.root() / "in" / kSealedSecretsMember));
}

// An archive of the given members, as someone else's tool could make it.
void hostile_archive(const fs::path& file, const std::string& name, int type) {
  archive* out = archive_write_new();
  archive_write_add_filter_zstd(out);
  archive_write_set_format_pax_restricted(out);
  archive_write_open_filename(out, file.c_str());
  const std::string manifest = R"({"format": 1})";
  // A valid manifest goes in first, so a refusal cannot be put down to a missing one.
  for (const auto& [member, kind] : {std::pair<std::string, int>{"manifest.json", AE_IFREG}, {name, type}}) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.c_str());
    archive_entry_set_filetype(entry, kind);
    archive_entry_set_perm(entry, 0644);
    if (kind == AE_IFLNK) archive_entry_set_symlink(entry, "/etc");
    const std::string body = member == "manifest.json" ? manifest : (kind == AE_IFREG ? "owned" : "");
    // The header records the size, so it is set before the header is written. A link has an empty
    // body: size 0 and no data call.
    archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
    archive_write_header(out, entry);
    if (!body.empty()) archive_write_data(out, body.data(), body.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

TEST(MoveArchive, NamesLeadingOutOfTheFolderAndLinksAreRefused) {
  testing::TempHome home;
  struct Case {
    std::string name;
    int type;
  };
  // From box/in0, "../escaped.txt" would land in box, and so would "home/../../escaped.txt" from
  // box/in1. The last name stays inside the target but under a top folder that is neither home nor
  // workspace.
  const Case cases[] = {{"../escaped.txt", AE_IFREG},         {"home/../../escaped.txt", AE_IFREG},
                        {"/tmp/escaped.txt", AE_IFREG},       {"home/link", AE_IFLNK},
                        {"elsewhere/file.txt", AE_IFREG}};
  int n = 0;
  for (const Case& hostile : cases) {
    const fs::path file = home.root() / ("hostile" + std::to_string(n) + ".tar.zst");
    // The counter moves on only here, so archive and target share a number and each case gets an
    // unused folder.
    const fs::path into = home.root() / "box" / ("in" + std::to_string(n++));
    fs::create_directories(into.parent_path());
    hostile_archive(file, hostile.name, hostile.type);
    auto read = read_world_archive(file, std::nullopt, into);
    EXPECT_FALSE(read) << hostile.name;
    EXPECT_FALSE(fs::exists(home.root() / "box" / "escaped.txt")) << hostile.name;
    EXPECT_FALSE(fs::exists(home.root() / "escaped.txt")) << hostile.name;
    // exists follows links, and the link points to /etc, so one that had been created would be
    // seen here.
    EXPECT_FALSE(fs::exists(into / "home" / "link")) << hostile.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
}

}  // namespace
}  // namespace vantor::backup::archive_test
