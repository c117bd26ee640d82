// A long text written several times by one save is escaped once and put in where it
// stands; the bytes must be those of writing each record with its text in.
#include "persistence/shared_texts.h"

#include <gtest/gtest.h>

#include "persistence/session_file.h"
#include "persistence/written_files.h"
#include "record_io/codec.h"

namespace vantor::persistence {
namespace {

store::ChatMessageRecord long_message(std::string content) {
  store::ChatMessageRecord record;
  record.id = "m";
  record.session_id = "s";
  record.role = "assistant";
  record.content = std::move(content);
  record.created_at = "1";
  return record;
}

std::string plain_line(const store::ChatMessageRecord& record) {
  std::string line;
  append_session_file_line(line, record);
  return line;
}

std::string shared_line(store::ChatMessageRecord& record, SharedTexts& shared) {
  std::string line = "before\n";
  shared.write(line, long_text_fields(record), [&](std::string& out) { append_session_file_line(out, record); });
  return line;
}

TEST(SharedTexts, LinesAreTheRecordsOwnBytesAndTheRecordIsLeftAsItWas) {
  const std::string awkward = std::string(70000, 'a') + "\"\\\n\t\x01 长 😀 \xff cut";
  struct Case {
    const char* name;
    store::ChatMessageRecord record;
  };
  store::ChatMessageRecord with_display = long_message(awkward);
  with_display.display_content = awkward;  // the same long text twice in one record
  store::ChatMessageRecord holding_stand_in = long_message(awkward);
  holding_stand_in.display_content = long_text_stand_in(0);  // the stand-in stands twice
  store::ChatMessageRecord short_text = long_message("short \"text\"");
  const Case cases[] = {{"long", long_message(awkward)},
                        {"display too", with_display},
                        {"stand-in in another text", holding_stand_in},
                        {"short", short_text}};
  SharedTexts shared;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::ChatMessageRecord record = c.record;
    EXPECT_EQ(shared_line(record, shared), "before\n" + plain_line(c.record));
    EXPECT_EQ(record, c.record);
  }
}

TEST(SharedTexts, ASpliceNeedsEachStandInExactlyOnce) {
  std::string quoted;
  append_session_file_line(quoted, long_message(long_text_stand_in(0)));
  const std::string escaped = "\"long\"";
  std::string once = quoted;
  ASSERT_TRUE(splice_long_texts(once, 0, {&escaped}));
  EXPECT_EQ(once, plain_line(long_message("long")));
  std::string twice = quoted + quoted;
  EXPECT_FALSE(splice_long_texts(twice, 0, {&escaped}));
  EXPECT_EQ(twice, quoted + quoted);
  std::string none = plain_line(long_message("x"));
  EXPECT_FALSE(splice_long_texts(none, 0, {&escaped}));
}

// A line written into a pieced text holds the same bytes as the plain line, with the
// long text standing in it as the shared escaped text; its digest is that of the whole
// text however it is cut, and a single byte changed anywhere changes it.
TEST(SharedTexts, APiecedTextHoldsTheLinesBytesAndTheirDigest) {
  auto record = long_message(std::string(SharedTexts::kShortestShared + 100, 'a') + "\"quoted\"\n第");
  SharedTexts shared;
  PiecedText pieced;
  pieced.runs() = "before\n";
  shared.write(pieced, long_text_fields(record), [&](std::string& out) { append_session_file_line(out, record); });
  const std::string whole = "before\n" + plain_line(record);
  ASSERT_EQ(pieced.flattened(), whole);
  EXPECT_EQ(pieced.size(), whole.size());
  EXPECT_EQ(pieced.pieces().size(), 3u);  // the runs on each side and the long text
  EXPECT_EQ(pieced.digest(), text_digest(whole));

  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                                whole.size() / 2, whole.size() - 1, whole.size()}) {
    TextDigest digest;
    digest.add(std::string_view(whole).substr(0, cut));
    for (std::size_t at = cut; at < whole.size(); at += 7) digest.add(std::string_view(whole).substr(at, 7));
    EXPECT_EQ(digest.value(), text_digest(whole)) << "cut at " << cut;
  }
  const std::string short_text = "a short text of forty-five bytes, or so it is";
  for (const std::string* text : {&whole, &short_text}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{31}, std::size_t{32},
                                 text->size() / 2, text->size() - 9, text->size() - 1}) {
      std::string edited = *text;
      edited[at] = static_cast<char>(edited[at] ^ 0x01);
      EXPECT_NE(text_digest(edited), text_digest(*text)) << "byte " << at << " of " << text->size();
    }
  }
  EXPECT_NE(text_digest(""), text_digest(std::string(1, '\0')));
  EXPECT_NE(text_digest(std::string(32, '\0')), text_digest(std::string(33, '\0')));
}

}  // namespace
}  // namespace vantor::persistence
