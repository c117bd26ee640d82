#include "knowledge/author_profiles.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/siphash.h"
#include "knowledge_world.h"

namespace vantor::knowledge {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

KnowledgeAuthorReference upsert(KnowledgeWorld& world, const KnowledgeEntryIngestRequest& request,
                                std::string_view kind, std::string_view note_id, std::string_view name,
                                std::optional<std::string> domain = std::nullopt, std::string_view time = "100") {
  auto reference = upsert_knowledge_author_profile(*world.state, request, kind, note_id, name, domain, time);
  EXPECT_TRUE(reference) << reference.error();
  EXPECT_TRUE(reference && *reference);
  return reference && *reference ? **reference : KnowledgeAuthorReference{};
}

TEST(AuthorProfiles, PlaceholderNamesCreateNothing) {
  KnowledgeWorld world;
  for (std::string_view name : {" 未知 ", "原文链接", "手动导入", "文本摘录", "", "  "}) {
    auto reference = upsert_knowledge_author_profile(*world.state, {}, "xhs-note", "n1", name, std::nullopt, "1");
    ASSERT_TRUE(reference) << reference.error();
    EXPECT_FALSE(*reference) << name;
  }
  EXPECT_FALSE(fs::exists(world.knowledge() / "authors"));
}

TEST(AuthorProfiles, IdsFromAuthorIdOrHashedAuthorKey) {
  SipHasher hasher = SipHasher::sip13();
  hasher.write("web:Alice");
  hasher.write_byte(0xFF);
  EXPECT_EQ(knowledge_author_id(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Alice"),
            "author-web-Alice-" + hex16(hasher.finish()));
  EXPECT_EQ(knowledge_author_id("a/b", "u", "https://p", "d", "Alice"), "a-b");
  EXPECT_NE(knowledge_author_id(std::nullopt, "42", std::nullopt, "zhihu.com", "A"),
            knowledge_author_id(std::nullopt, std::nullopt, std::nullopt, "zhihu.com", "A"));
  struct Case {
    std::optional<std::string> domain, profile;
    std::string platform;
  };
  for (const Case& c : {Case{"www.XiaoHongShu.com", std::nullopt, "xiaohongshu"},
                        Case{std::nullopt, "https://youtu.be/abc", "youtube"},
                        Case{"box.com", std::nullopt, "x"}, Case{"example.org", "https://example.org/u", "web"},
                        Case{"mp.weixin.qq.com", std::nullopt, "wechat"}}) {
    EXPECT_EQ(knowledge_author_platform(c.domain, c.profile), c.platform) << c.domain.value_or("-");
  }
}

TEST(AuthorProfiles, WritesSortedMetaAndAThreeLineProfile) {
  KnowledgeWorld world;
  const KnowledgeAuthorReference reference = upsert(world, {}, "xhs-note", "knowledge-1", " Alice ");
  const fs::path folder = world.knowledge() / "authors" / reference.author_id;
  const Json meta = parse_json(read_text(folder / "meta.json")).value();
  EXPECT_EQ(meta.size(), 16u);
  EXPECT_EQ(meta["name"], "Alice");
  EXPECT_EQ(meta["handle"], "Alice");
  EXPECT_EQ(meta["type"], "knowledge-author");
  EXPECT_EQ(meta["platform"], "web");
  EXPECT_EQ(meta["linkedNoteIds"], Json::array({"knowledge-1"}));
  EXPECT_EQ(meta["noteCount"], 1);
  EXPECT_EQ(meta["firstSeenAt"], "100");
  EXPECT_EQ(meta["createdAt"], "100");
  EXPECT_TRUE(meta["profileUrl"].is_null());
  EXPECT_EQ(read_text(folder / "profile.md"), "# Alice\n平台: web\n已关联笔记: 1");
  EXPECT_LT(read_text(folder / "meta.json").find("\"avatarUrl\""), read_text(folder / "meta.json").find("\"createdAt\""));

  // The same note again changes no link; a later note keeps the stored avatar and first
  // sighting but takes its own source domain (none).
  KnowledgeEntryIngestRequest with_avatar;
  with_avatar.content.author_avatar_url = " https://a.example/av.png ";
  upsert(world, with_avatar, "xhs-note", "knowledge-1", "Alice", "web", "200");
  upsert(world, {}, "xhs-note", "knowledge-2", "Alice", std::nullopt, "300");
  const Json later = parse_json(read_text(folder / "meta.json")).value();
  EXPECT_EQ(later["linkedNoteIds"], Json::array({"knowledge-1", "knowledge-2"}));
  EXPECT_EQ(later["avatarUrl"], "https://a.example/av.png");
  EXPECT_TRUE(later["sourceDomain"].is_null());
  EXPECT_EQ(later["firstSeenAt"], "100");
  EXPECT_EQ(later["latestNoteAt"], "300");
}

TEST(AuthorProfiles, OldFilesAndBloggerPages) {
  KnowledgeWorld world;
  KnowledgeEntryIngestRequest blogger;
  blogger.source.source_link = "https://www.xiaohongshu.com/user/profile/9";
  blogger.content.description = "自我介绍";
  const KnowledgeAuthorReference reference = upsert(world, blogger, "xhs-blogger", "n-new", "Bob");
  EXPECT_EQ(reference.profile_url, "https://www.xiaohongshu.com/user/profile/9");
  EXPECT_EQ(reference.description, "自我介绍");
  const fs::path folder = world.knowledge() / "authors" / reference.author_id;
  EXPECT_EQ(read_text(folder / "profile.md"),
            "# Bob\n平台: xiaohongshu\n主页: https://www.xiaohongshu.com/user/profile/9\n简介: 自我介绍\n已关联笔记: 1");

  std::ofstream(folder / "meta.json") << R"({"linked_note_ids": ["A", 5, "A"], "firstSeenAt": 17, "extra": 1})";
  upsert(world, blogger, "xhs-blogger", "B", "Bob", std::nullopt, "500");
  const Json meta = parse_json(read_text(folder / "meta.json")).value();
  EXPECT_EQ(meta["linkedNoteIds"], Json::array({"A", "A", "B"}));
  EXPECT_EQ(meta["noteCount"], 3);
  EXPECT_EQ(meta["firstSeenAt"], "500");
  EXPECT_FALSE(meta.contains("extra"));
}

TEST(AuthorProfiles, ConcurrentNotesOfOneAuthorAreAllLinked) {
  KnowledgeWorld world;
  std::vector<std::thread> writers;
  for (int index = 0; index < 20; ++index) {
    writers.emplace_back([&world, index] {
      KnowledgeEntryIngestRequest request;
      auto reference = upsert_knowledge_author_profile(*world.state, request, "xhs-note",
                                                       "note-" + std::to_string(index), "Carol", std::nullopt, "1");
      EXPECT_TRUE(reference && *reference);
    });
  }
  for (std::thread& writer : writers) writer.join();
  const std::string id = knowledge_author_id(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Carol");
  const fs::path folder = world.knowledge() / "authors" / id;
  const Json meta = parse_json(read_text(folder / "meta.json")).value();
  EXPECT_EQ(meta["noteCount"], 20);
  EXPECT_EQ(meta["linkedNoteIds"].size(), 20u);
  EXPECT_EQ(read_text(folder / "profile.md"), "# Carol\n平台: web\n已关联笔记: 20");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace vantor::knowledge
