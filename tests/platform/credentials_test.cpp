#include "platform/credentials.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::platform::credentials {
namespace {

TEST(CredentialFile, KeepsSecretsOwnerOnlyAndRemovesThem) {
  testing::TempHome home;
  CredentialFile file = credential_file_in(home.root() / "Vantor");
  EXPECT_EQ(*file.read("a"), std::nullopt);  // no file yet
  EXPECT_TRUE(file.remove("a"));

  ASSERT_TRUE(file.write("a", "secret-a"));
  ASSERT_TRUE(file.write("b", "secret-b"));
  EXPECT_EQ(*file.read("a"), "secret-a");
  struct stat info {};
  ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_TRUE(file.remove("a"));
  EXPECT_EQ(*file.read("a"), std::nullopt);
  EXPECT_EQ(*file.read("b"), "secret-b");
}

TEST(CredentialFile, ADamagedFileFailsWithoutQuotingIt) {
  testing::TempHome home;
  CredentialFile file = credential_file_in(home.root());
  std::ofstream(file.path()) << R"({"a": "leaky-secret")";
  auto read = file.read("a");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message().find("leaky"), std::string::npos);
  EXPECT_FALSE(file.write("b", "x"));  // never replaced by a file that lost "a"
}

}  // namespace
}  // namespace vantor::platform::credentials
