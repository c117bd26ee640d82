/*
 * Exercises the registry file that tracks staged chat attachments through their life: registering
 * makes a record pending, sending commits it, and discarding or pruning ends it and may delete its
 * staged copy. All calls share one JSON array on disk, reached through the world's state, so each
 * test reads the file back to see what a call did. File deletion is held to the staging folder,
 * whatever path a record names.
 */
#include "chat_attachments/registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "attachment_fixture.h"
#include "base/clock.h"

namespace vantor::chat_attachments {
namespace {

namespace fs = std::filesystem;
using testing::AttachmentWorld;

// The extra key lets a test show that unknown fields are not stored. An empty relative path leaves
// the key out, which the registry then records as null.
Json registry_attachment(const std::string& id, const std::string& relative = "") {
  Json value{{"attachmentId", id}, {"name", "n"}, {"kind", "text"}, {"extra", 1}};
  if (!relative.empty()) value["workspaceRelativePath"] = relative;
  return value;
}

fs::path registry_file(AttachmentWorld& world) { return world.staging() / "registry.json"; }

// Nanoseconds matter here: a rewrite within the same second would go unseen at whole-second
// precision. A failed stat gives -1, which no ordinary modification time equals.
std::int64_t registry_mtime_ns(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

TEST(ChatAttachmentRegistry, RegistersByTrimmedIdAndReplacesInPlace) {
  AttachmentWorld world;
  EXPECT_TRUE(load_chat_attachment_registry(world.state()).empty());
  register_pending_chat_attachment(world.state(), registry_attachment("  attachment-1 "));
  register_pending_chat_attachment(world.state(), registry_attachment("attachment-2"));
  // A blank id and a non-text id add no record, which is why only two records are counted below.
  register_pending_chat_attachment(world.state(), Json{{"attachmentId", "   "}});
  register_pending_chat_attachment(world.state(), Json{{"attachmentId", 5}});
  // The first record was registered as "  attachment-1 " and stored trimmed, so this one matches
  // it and takes over its slot. The order stays 1, 2; an append would have given three records or
  // moved it to the end.
  Json again = registry_attachment("attachment-1");
  again["name"] = "second";
  register_pending_chat_attachment(world.state(), again);

  const std::vector<Json> records = load_chat_attachment_registry(world.state());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["attachmentId"], "attachment-1");
  EXPECT_EQ(records[0]["name"], "second");
  EXPECT_EQ(records[0]["lifecycle"], "pending");
  EXPECT_EQ(records[0]["workspaceRelativePath"], nullptr);
  EXPECT_FALSE(records[0].contains("extra"));
  EXPECT_TRUE(records[0]["createdAtMs"].is_number_integer());
  EXPECT_EQ(records[1]["attachmentId"], "attachment-2");

  const std::string text = AttachmentWorld::read(registry_file(world));
  // The file is indented by two spaces with sorted keys, and a field without a value is written as
  // null and not left out.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"absolutePath\": null,\n    \"attachmentId\": \"attachment-1\","));
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST(ChatAttachmentRegistry, CommitMatchesIdsAndWritesOnlyOnChange) {
  AttachmentWorld world;
  register_pending_chat_attachment(world.state(), registry_attachment("attachment-1"));
  register_pending_chat_attachment(world.state(), registry_attachment("attachment-2"));
  const fs::path file = registry_file(world);

  // The time is taken after both registrations, so any write by the two commits that follow would
  // change it: one names an id that is not registered, the other carries no attachments at all.
  const std::int64_t before = registry_mtime_ns(file);
  ASSERT_TRUE(commit_chat_attachments_state(world.state(), Json::array({registry_attachment("attachment-9")}),
                                            std::string("s")));
  ASSERT_TRUE(commit_chat_attachments_state(world.state(), std::nullopt, std::string("s")));
  EXPECT_EQ(registry_mtime_ns(file), before) << "unknown ids leave the file untouched";

  // Both entries trim to the same id, so a repeated attachment commits one record, and the other
  // one stays pending.
  const Json pair = Json::array({registry_attachment("attachment-1 "), registry_attachment("attachment-1")});
  ASSERT_TRUE(commit_chat_attachments_state(world.state(), pair, std::string("session-1")));
  std::vector<Json> records = load_chat_attachment_registry(world.state());
  EXPECT_EQ(records[0]["lifecycle"], "committed");
  EXPECT_EQ(records[0]["sessionId"], "session-1");
  EXPECT_EQ(records[1]["lifecycle"], "pending");

  // A discarded record becomes committed again when a message carries it.
  ASSERT_TRUE(discard_chat_attachments_state(world.state(), registry_attachment("attachment-2")));
  // A single object works in place of an array. Without a session the record is committed but gets
  // no sessionId key, not even a null one.
  ASSERT_TRUE(commit_chat_attachments_state(world.state(), registry_attachment("attachment-2"), std::nullopt));
  records = load_chat_attachment_registry(world.state());
  EXPECT_EQ(records[1]["lifecycle"], "committed");
  EXPECT_FALSE(records[1].contains("sessionId"));
}

TEST(ChatAttachmentRegistry, IdsFromPayloadAreSortedUniqueAndTrimmed) {
  // " b " and "b" merge after trimming, and the output is sorted although b comes first. Empty or
  // numeric ids, a bare string and an object without an id are skipped without failing the list.
  const Json list = Json::array({Json{{"attachmentId", " b "}}, Json{{"attachmentId", "a"}}, Json{{"attachmentId", "b"}},
                                 Json{{"attachmentId", ""}}, Json{{"attachmentId", 3}}, Json("x"), Json::object()});
  EXPECT_EQ(attachment_ids_from_payload_value(list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(attachment_ids_from_payload_value(Json{{"attachmentId", "z"}}), (std::vector<std::string>{"z"}));
  // A bare string is not taken as an id; only objects carry one.
  EXPECT_TRUE(attachment_ids_from_payload_value(Json("attachment-1")).empty());
}

TEST(ChatAttachmentRegistry, DiscardDeletesOnlyStagedCopiesInsideTheStagingFolder) {
  AttachmentWorld world;
  const fs::path staged = AttachmentWorld::write(world.staging() / "1-a.txt", "a");
  const fs::path ordinary = AttachmentWorld::write(world.workspace() / "notes" / "b.txt", "b");
  const fs::path victim = AttachmentWorld::write(world.outside() / "victim.txt", "keep");
  const fs::path committed = AttachmentWorld::write(world.staging() / "2-c.txt", "c");
  fs::create_directories(world.staging() / "sub");
  // The link itself lies inside the staging folder but leads outside it, so checking the text of
  // the path is not enough to keep the victim file out of reach.
  fs::create_symlink(victim, world.staging() / "sub" / "link.txt");

  // The spaces around the path check that it is trimmed before the file is looked up; otherwise
  // the staged copy would stay behind.
  register_pending_chat_attachment(world.state(), registry_attachment("a", " .vantor/chat-attachments/1-a.txt "));
  register_pending_chat_attachment(world.state(), registry_attachment("b", "notes/b.txt"));
  register_pending_chat_attachment(world.state(), registry_attachment("c", ".vantor/chat-attachments/2-c.txt"));
  // The three parent steps climb out of chat-attachments, .vantor and the workspace, then go down
  // to the victim file. The path begins with the staging prefix, so a prefix test alone would
  // accept it.
  register_pending_chat_attachment(world.state(),
                                   registry_attachment("escape", ".vantor/chat-attachments/../../../outside/victim.txt"));
  register_pending_chat_attachment(world.state(), registry_attachment("link", ".vantor/chat-attachments/sub/link.txt"));
  // This must come before the discard: a committed record is skipped there and keeps both its
  // state and its copy.
  ASSERT_TRUE(commit_chat_attachments_state(world.state(), registry_attachment("c"), std::nullopt));

  const Json all = Json::array({registry_attachment("a"), registry_attachment("b"), registry_attachment("c"),
                                registry_attachment("escape"), registry_attachment("link")});
  ASSERT_TRUE(discard_chat_attachments_state(world.state(), all));

  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(ordinary));
  EXPECT_TRUE(fs::exists(committed)) << "a sent attachment keeps its copy";
  EXPECT_EQ(AttachmentWorld::read(victim), "keep") << "a rewritten registry must not reach outside the folder";
  const std::vector<Json> records = load_chat_attachment_registry(world.state());
  EXPECT_EQ(records[0]["lifecycle"], "deleted");
  // The record is marked deleted although its file stays. The state tells that the attachment was
  // dropped, not that a file was removed; the same holds for the escape record.
  EXPECT_EQ(records[1]["lifecycle"], "deleted");
  EXPECT_EQ(records[2]["lifecycle"], "committed");
  EXPECT_EQ(records[3]["lifecycle"], "deleted");
  EXPECT_EQ(records[4]["lifecycle"], "deleted");
}

TEST(ChatAttachmentRegistry, PrunesPendingRecordsFromSeventyTwoHoursOn) {
  AttachmentWorld world;
  // A fixed time passed to the prune call makes the age limit exact and independent of the real
  // clock.
  const std::int64_t now = 1'800'000'000'000;
  const fs::path old_copy = AttachmentWorld::write(world.staging() / "1-old.txt", "o");
  const fs::path young_copy = AttachmentWorld::write(world.staging() / "2-young.txt", "y");
  Json records = Json::array();
  auto record = [&](const std::string& id, Json created, const std::string& relative) {
    records.push_back(Json{{"attachmentId", id}, {"lifecycle", "pending"}, {"createdAtMs", created},
                           {"workspaceRelativePath", relative}});
  };
  // The age of "old" equals the limit and counts as stale, while "young" is one millisecond short
  // of it and survives.
  record("old", now - kChatAttachmentPendingMaxAgeMs, ".vantor/chat-attachments/1-old.txt");
  record("young", now - kChatAttachmentPendingMaxAgeMs + 1, ".vantor/chat-attachments/2-young.txt");
  // A creation time that is zero, negative, fractional or text is not usable, so these records are
  // kept. Taken at face value, 0 would give an age of 1,800,000,000,000 ms and prune the record.
  record("zero", 0, "");
  record("negative", -5, "");
  record("fraction", 1.5, "");
  record("text", "1", "");
  // Very old by its time, but only pending records are pruned, so a sent attachment is left alone.
  records.push_back(Json{{"attachmentId", "sent"}, {"lifecycle", "committed"}, {"createdAtMs", 1}});
  records.push_back(Json("not an object"));
  ASSERT_TRUE(save_chat_attachment_registry(world.state(), records.get<std::vector<Json>>()));

  prune_stale_pending_chat_attachments(world.state(), now);
  const std::vector<Json> after = load_chat_attachment_registry(world.state());
  // Pruning changes records in place and removes none: the six made by the lambda, the committed
  // one and the stray string all come back in order.
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(after[0]["lifecycle"], "orphaned");
  EXPECT_EQ(after[0]["updatedAtMs"], now);
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_TRUE(fs::exists(young_copy));
  // Indexes 1 to 5 are young, zero, negative, fraction and text.
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(after[i]["lifecycle"], "pending") << after[i]["attachmentId"];
  EXPECT_EQ(after[6]["lifecycle"], "committed");
  EXPECT_EQ(after[7], "not an object");
}

TEST(ChatAttachmentRegistry, AnUnreadableRegistryIsEmptyAndRewrittenAsAnArray) {
  AttachmentWorld world;
  // This is valid JSON, but an object where an array is expected. Loading treats it as no records,
  // and the next registration replaces it with a fresh array, so its old content is not carried
  // over.
  AttachmentWorld::write(registry_file(world), R"({"attachmentId": "x"})");
  EXPECT_TRUE(load_chat_attachment_registry(world.state()).empty());
  register_pending_chat_attachment(world.state(), registry_attachment("attachment-1"));
  Result<Json> parsed = parse_json(AttachmentWorld::read(registry_file(world)));
  ASSERT_TRUE(parsed && parsed->is_array());
  EXPECT_EQ(parsed->size(), 1u);
}

}  // namespace
}  // namespace vantor::chat_attachments
