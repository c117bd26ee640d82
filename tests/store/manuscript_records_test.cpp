/*
 * Checks how file tree nodes and manuscript proposals are written as JSON, and how proposals are
 * read back. Expected output is compared as exact compact text, so key names, key order and the
 * handling of absent values are all pinned. Nodes are only written here, while a proposal also
 * goes through text and back and must compare equal. The later part feeds in faulty or deeply
 * nested text and checks which error comes out first.
 */
#include "store/manuscript_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor {
namespace {

using record_io::from_text;

// Leaves `children`, `title` and `updated_at` unset, so a key for one of them appears in the
// output only when the test sets it.
store::FileNode node(std::string name, std::string path, bool is_directory = false) {
  store::FileNode made;
  made.name = std::move(name);
  made.path = std::move(path);
  made.is_directory = is_directory;
  return made;
}

TEST(FileNode, LeavesAbsentKeysOutAndWritesTimesAsNumbers) {
  store::FileNode folder = node("drafts", "drafts", true);
  // An empty list that is present is written as `"children":[]`, whereas `bare` below has no list
  // and gets no `children` key at all.
  folder.children = std::vector<store::FileNode>{};
  EXPECT_EQ(dump_compact(record_io::to_value(folder)),
            R"({"children":[],"isDirectory":true,"name":"drafts","path":"drafts"})");

  store::FileNode package = node("post", "drafts/post");
  package.title = "标题";
  package.updated_at = 1700000000000;
  EXPECT_EQ(dump_compact(record_io::to_value(package)),
            R"({"isDirectory":false,"name":"post","path":"drafts/post","title":"标题","updatedAt":1700000000000})");
  store::FileNode bare = node("a.md", "a.md");
  EXPECT_EQ(dump_compact(record_io::to_value(bare)),
            R"({"isDirectory":false,"name":"a.md","path":"a.md"})");

  // The node is copied into the list, so the nested output follows the same rules: `post` has no
  // `children` key even inside its parent.
  folder.children->push_back(package);
  EXPECT_EQ(dump_compact(store::file_nodes_value({folder, bare})),
            R"([{"children":[{"isDirectory":false,"name":"post","path":"drafts/post","title":"标题",)"
            R"("updatedAt":1700000000000}],"isDirectory":true,"name":"drafts","path":"drafts"},)"
            R"({"isDirectory":false,"name":"a.md","path":"a.md"}])");
}

TEST(ManuscriptWriteProposalRecord, RoundTripsAndReadsItsKeyTable) {
  // Holds just the keys that must be present, plus `file_path`, an unknown spelling that is
  // skipped and neither replaces `filePath` nor counts as its duplicate.
  constexpr std::string_view required_only =
      R"({"id":"manuscript-proposal-1","filePath":"a.md","baseContent":"","proposedContent":"新",)"
      R"("createdAt":"1","updatedAt":"2","file_path":"ignored"})";
  auto proposal = from_text<store::ManuscriptWriteProposalRecord>(required_only);
  ASSERT_TRUE(proposal) << proposal.error();
  EXPECT_FALSE(proposal->session_id);
  EXPECT_FALSE(proposal->metadata);
  EXPECT_EQ(dump_compact(record_io::to_ordered(*proposal)),
            R"({"id":"manuscript-proposal-1","filePath":"a.md","sessionId":null,"toolCallId":null,)"
            R"("draftType":null,"title":null,"metadata":null,"baseContent":"","proposedContent":"新",)"
            R"("createdAt":"1","updatedAt":"2"})");
  // Unlike a node, a proposal keeps its absent fields as nulls, in the value form as well as the
  // file form.
  EXPECT_TRUE(record_io::to_value(*proposal)["sessionId"].is_null());

  store::ManuscriptWriteProposalRecord full = *proposal;
  full.session_id = "session-1";
  full.tool_call_id = "call-1";
  full.draft_type = "article";
  full.title = "t";
  // Metadata may be any JSON value, so an array with a boolean and an object has to survive the
  // trip.
  full.metadata = Json::array({true, Json{{"z", 1}, {"a", 2}}});
  auto back = from_text<store::ManuscriptWriteProposalRecord>(dump_pretty(record_io::to_ordered(full)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);

  // Parses `raw` as JSON, so "null" sets a real null and "3" a number, then replaces or adds that
  // one key in an otherwise valid record.
  auto with = [&](std::string_view key, std::string_view raw) {
    Json value = Json::parse(required_only);
    value[std::string(key)] = Json::parse(raw);
    return value.dump();
  };
  // A null reads as absent, but `false` is a value of its own and must stay present.
  EXPECT_FALSE(from_text<store::ManuscriptWriteProposalRecord>(with("metadata", "null"))->metadata);
  EXPECT_EQ(from_text<store::ManuscriptWriteProposalRecord>(with("metadata", "false"))->metadata,
            Json(false));

  // The record sits at level 3 of the store document; 124 more levels inside its
  // metadata reach the limit of 127, one more fails.
  auto nested = [](int levels) {
    return R"({"id":"p","filePath":"f","baseContent":"","proposedContent":"","createdAt":"1",)"
           R"("updatedAt":"2","metadata":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  constexpr std::size_t kDocumentLimit = 128 - 2;  // the document and its list are open
  // With a limit of 126, the record's own object takes one level: 124 arrays make 125 levels and
  // pass, while 125 arrays make 126 and are refused.
  EXPECT_TRUE(from_text<store::ManuscriptWriteProposalRecord>(nested(124), kDocumentLimit));
  auto too_deep = from_text<store::ManuscriptWriteProposalRecord>(nested(125), kDocumentLimit);
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().message().starts_with("recursion limit exceeded")) << too_deep.error();

  struct Case {
    std::string text;
    std::string_view error;
  };
  // Missing fields are reported in declared order: the second case lacks both `filePath` and
  // `updatedAt` and names the first. A duplicate is reported while reading, before the absent `id`
  // is noticed, even though both values are equal.
  for (const auto& [text, error] : std::vector<Case>{
           {R"({"id":"p","filePath":"f","proposedContent":"","createdAt":"1","updatedAt":"2"})",
            "missing field `baseContent`"},
           {R"({"id":"p","baseContent":"","proposedContent":"","createdAt":"1"})",
            "missing field `filePath`"},
           {"{}", "missing field `id`"},
           {with("baseContent", "null"), "invalid type: null, expected a string"},
           {with("draftType", "3"), "invalid type: integer `3`, expected a string"},
           {R"({"proposedContent":"a","proposedContent":"a"})", "duplicate field `proposedContent`"},
           {R"(["p","f",null,null,null,null,null,"","","1"])",
            "invalid length 10, expected struct ManuscriptWriteProposalRecord with 11 elements"},
           {"null", "invalid type: null, expected struct ManuscriptWriteProposalRecord"},
       }) {
    auto read = from_text<store::ManuscriptWriteProposalRecord>(text);
    ASSERT_FALSE(read) << text;
    // Only the column number is left open; the message before it must match in full, and each
    // input must stay on one line.
    EXPECT_TRUE(read.error().message().starts_with(std::string(error) + " at line 1 column "))
        << text << "\n" << read.error();
  }
}

}  // namespace
}  // namespace vantor
