/*
 * Checks the memory, memory history and wander history records in their file form, value form and
 * direct text form, along with the compact holders that memory fields use for optional texts and
 * sources. Records are written, read back and compared, and the direct text must equal the compact
 * dump of the value form byte for byte. Reading is tested from text and from parsed values, which
 * share most rules but report surplus array elements differently. The holder tests use
 * `std::optional` as the model and also check which values are shared between copies.
 */
#include "store/memory_records.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record_io/codec.h"
#include "store/record_test_support.h"

namespace vantor {
namespace {

using store_test::read_error;
using store_test::round_trip;
using store_test::value_error;

// Sets only four fields. The two lists stay empty and everything else is absent, which gives the
// null count checked below.
store::UserMemoryRecord bare_memory() {
  store::UserMemoryRecord memory;
  memory.id = "m1";
  memory.content = "喜欢简洁的标题";
  memory.type = "general";
  memory.created_at = 1700000000000;
  return memory;
}

TEST(MemoryRecords, EveryKeyIsWrittenInBothForms) {
  store::UserMemoryRecord memory = bare_memory();
  auto written = record_io::to_ordered(memory);
  ASSERT_EQ(written.size(), 21u);
  EXPECT_EQ(dump_compact(written["entities"]), "[]");
  int nulls = 0;
  for (const auto& value : written) nulls += value.is_null() ? 1 : 0;
  // Of 21 keys, six are not null: the four set by `bare_memory` and the two empty lists, which are
  // written as `[]`.
  EXPECT_EQ(nulls, 15);
  EXPECT_TRUE(written["createdAt"].is_number_integer());
  EXPECT_EQ(round_trip(memory), memory);

  // JSON has no NaN, so it is written as null and comes back as absent. The record therefore can't
  // be compared with its round trip here, and NaN would not equal itself anyway.
  memory.confidence = std::nan("");
  EXPECT_TRUE(record_io::to_value(memory)["confidence"].is_null());
  EXPECT_FALSE(round_trip(memory).confidence.has_value());

  // The values are matched to members by position, so adding or moving a member shifts everything
  // after it. All 21 are given, with distinct numbers so that two swapped integers would be
  // noticed.
  store::UserMemoryRecord full{"m2", "c", "fact", {"t"}, {"e"}, "user", "sp", "pr", "se",
                        Json{{"kind", "tool"}}, 0.85, 1, 2, 3, "archived", 4, "manual-archive",
                        "o", "key", 7, -8};
  EXPECT_EQ(round_trip(full), full);

  // A history entry holds the item's value form with all twenty-one keys.
  store::MemoryHistoryRecord history{"h1", "m1", "m1", "create", {}, 5, {}, record_io::to_value(memory), {}};
  EXPECT_EQ(history.after->value().size(), 21u);
  // The first 80 characters end inside the `timestamp` key, which is enough to pin the order of
  // the leading keys and the null `reason`.
  EXPECT_EQ(dump_compact(record_io::to_ordered(history)).substr(0, 80),
            R"({"id":"h1","memoryId":"m1","originId":"m1","action":"create","reason":null,"time)");
  EXPECT_EQ(round_trip(history), history);

  // Items and result are plain strings that happen to hold JSON. They are written quoted, not as a
  // nested list and object.
  store::WanderHistoryRecord wander{"w1", "[]", "{}", 1700000000000};
  EXPECT_EQ(dump_compact(record_io::to_ordered(wander)),
            R"({"id":"w1","items":"[]","result":"{}","createdAt":1700000000000})");
  EXPECT_EQ(round_trip(wander), wander);
}

// The memory folder's lists are written from the value form's compact text made
// without its tree: the same bytes, or a folder a previous run left reads as changed.
TEST(MemoryRecords, TheValueTextIsTheValueFormsCompactDump) {
  store::UserMemoryRecord memory = bare_memory();
  // The content mixes quotes, newline, tab, a control character, an accented letter and an emoji,
  // so each kind of escaping is compared. The nested source adds an inner object, a fraction and a
  // null.
  store::UserMemoryRecord full{"m2", "c \"quoted\"\n\t\u0001 é 🎬", "fact", {"t", "标签"}, {"e"}, "user", "sp", "pr", "se",
                        Json{{"kind", "tool"}, {"meta", {{"z", 1}, {"a", {1.5, nullptr, "x"}}}}}, 0.85, 1, 2, 3,
                        "archived", 4, "manual-archive", "o", "key", 7, -8};
  // Covers the values that need special treatment in direct writing: a NaN that has to become null
  // and a list that has become empty.
  store::UserMemoryRecord odd = full;
  odd.confidence = std::nan("");
  odd.tags.clear();
  odd.source = Json{{"kind", "legacy_import"}};
  for (const store::UserMemoryRecord& each : {memory, full, odd}) {
    EXPECT_EQ(record_io::to_value_text(each), dump_compact(record_io::to_value(each)));
  }
  // Between them, the entries have `before` and `after` set and absent. The third passes a
  // default-made `CompactJson` on one side and `std::nullopt` on the other, so both are compared
  // with the value form.
  const store::MemoryHistoryRecord entries[] = {
      {"h1", "m1", "m1", "create", {}, 5, {}, record_io::to_value(memory), {}},
      {"h2", "m2", "m2", "update", "edited", 6, record_io::to_value(full), record_io::to_value(odd), "m9"},
      {"h3", "m2", "m2", "delete", {}, 7, store::CompactJson(), std::nullopt, {}},
  };
  for (const store::MemoryHistoryRecord& entry : entries) {
    EXPECT_EQ(record_io::to_value_text(entry), dump_compact(record_io::to_value(entry)));
  }
}

TEST(MemoryRecords, ReadingFollowsEachKeyTable) {
  // Left open on purpose: each case appends its remaining keys and the closing brace.
  const std::string head = R"({"id":"m","content":"c","type":"t",)";
  struct Case {
    std::string input;
    std::string_view error;
  };
  // `tags` must be present, while `entities` may be left out but may not be null. A number's
  // spelling decides its type, so `1e3` is refused as an integer. A key set to null still counts
  // as seen, which makes the second `scope` a duplicate. In a short array the reported length is
  // the index of the first position that can't be filled: with four elements, indexes 4 to 10 get
  // defaults and `createdAt` at 11 fails, hence 11 and not 4.
  for (const auto& [input, error] : std::vector<Case>{
           {head + R"("tags":[],"createdAt":1,"revision":null,"source":null})", "ok"},
           {head + R"("createdAt":1})", "missing field `tags`"},
           {R"({"id":"m","type":"t","tags":[]})", "missing field `content`"},
           {head + R"("tags":[],"createdAt":"1700000000000"})", "invalid type: string \"1700000000000\", expected i64"},
           {head + R"("tags":[],"createdAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
           {head + R"("tags":[],"createdAt":1e3})", "invalid type: floating point `1000.0`, expected i64"},
           {head + R"("tags":[],"createdAt":1,"entities":null})", "invalid type: null, expected a sequence"},
           {head + R"("tags":[],"createdAt":1,"scope":null,"scope":"x"})", "duplicate field `scope`"},
           {R"(["m","c","t",[]])", "invalid length 11, expected struct UserMemoryRecord with 21 elements"},
           {R"(["m","c","t",[],[],null,null,null,null,null,null,1])",
            "invalid length 12, expected struct UserMemoryRecord with 21 elements"},
           {R"(["m","c","t",[],[],null,null,null,null,null,null,1,null,null,null,null,null,null,null,null,null])", "ok"},
       }) {
    EXPECT_EQ(read_error<store::UserMemoryRecord>(input), error) << input;
  }
  // A whole number is accepted for the floating point `confidence`, though a fraction is not
  // accepted for an integer field.
  auto read = record_io::from_text<store::UserMemoryRecord>(head + R"("tags":[],"createdAt":1,"confidence":1,"source":{"kind":"tool","sessionId":"s"}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->confidence, 1.0);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(read->source, (Json{{"kind", "tool"}, {"sessionId", "s"}}));
  EXPECT_TRUE(read->entities.empty());

  // Has no `originId` and no closing brace, so the first check only closes it and the later one
  // adds the key along with the two snapshots.
  const std::string history = R"({"id":"h","memoryId":"m","action":"update","timestamp":1)";
  EXPECT_EQ(read_error<store::MemoryHistoryRecord>(history + "}"), "missing field `originId`");
  EXPECT_EQ(read_error<store::MemoryHistoryRecord>(R"(["h","m","o","a",null,1,null,null])"),
            "invalid length 8, expected struct MemoryHistoryRecord with 9 elements");
  // All nine positions are filled here, so the tenth element is found when the reader expects the
  // closing bracket.
  EXPECT_EQ(read_error<store::MemoryHistoryRecord>(R"(["h","m","o","a",null,1,null,null,null,1])"), "trailing characters");
  auto with_before = record_io::from_text<store::MemoryHistoryRecord>(history + R"(,"originId":"o","before":null,"after":{"b":1,"a":2}})");
  ASSERT_TRUE(with_before);
  // A null snapshot reads as absent, not as a present value that holds null.
  EXPECT_FALSE(with_before->before);
  EXPECT_EQ(with_before->after, (Json{{"a", 2}, {"b", 1}}));

  EXPECT_EQ(read_error<store::WanderHistoryRecord>(R"({"id":"w","items":"[]","result":"{}","createdAt":"1"})"),
            "invalid type: string \"1\", expected i64");
  EXPECT_EQ(read_error<store::WanderHistoryRecord>(R"({"id":"w","items":[],"result":"{}","createdAt":1})"),
            "invalid type: sequence, expected a string");
}

TEST(MemoryRecords, PositionalValueReaderServesTheMemoryFolderLoaders) {
  // The same count as from text: defaults fill indexes 4 to 10, and the required `createdAt` at
  // index 11 is what fails.
  EXPECT_EQ(value_error<store::UserMemoryRecord>(Json::array({"m", "c", "t", Json::array()})),
            "invalid length 11, expected struct UserMemoryRecord with 21 elements");
  Json history = Json::array({"h", "m", "o", "a", nullptr, 1, nullptr, nullptr, nullptr});
  EXPECT_EQ(value_error<store::MemoryHistoryRecord>(history), "ok");
  // A parsed array knows its full size, so one element too many is reported as length 10 and not
  // as trailing characters.
  history.push_back("extra");
  EXPECT_EQ(value_error<store::MemoryHistoryRecord>(history), "invalid length 10, expected fewer elements in array");
  // Elements are read in order, so the wrong type at the second position is reported before the
  // array turns out to be too short.
  EXPECT_EQ(value_error<store::UserMemoryRecord>(Json::array({"m", 5})), "invalid type: integer `5`, expected a string");

  // A complete 21-element array. The 2 at index 10 becomes the confidence 2.0, the 9 at index 11
  // the creation time and "active" at index 14 the status; an element added or dropped earlier
  // would move all three.
  auto memory = record_io::from_value<store::UserMemoryRecord>(
      Json::array({"m", "c", "t", Json::array({"x"}), Json::array(), nullptr, nullptr, nullptr, nullptr,
                   nullptr, 2, 9, nullptr, nullptr, "active", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(memory->confidence, 2.0);
  EXPECT_EQ(memory->created_at, 9);
  EXPECT_EQ(memory->status, "active");
}


// The optional texts and the source of a memory stand for the `std::optional` values
// they replaced: the same presence, values, comparisons and bytes in every form.
TEST(MemoryRecords, CompactOptionalValuesActAsTheOptionalsTheyReplaced) {
  // `text` is the model value that the holder must match, and `shared` says whether the holder is
  // expected to point at a common value instead of owning a copy.
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool shared;
  };
  // Sharing depends on the value and not on its length: "active" and "fact" are both short, but
  // only the first is shared. An empty text is present, so it must not be confused with the absent
  // case.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, false},
      {"empty", std::string(), false},
      {"short shared", std::string("active"), true},
      {"short of its own", std::string("fact"), false},
      {"long", std::string(300, 'x') + "\"长\"\n", false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const store::MemoryText text = entry.text;
    EXPECT_EQ(text.has_value(), entry.text.has_value());
    EXPECT_TRUE(text == entry.text);
    EXPECT_EQ(text.holds_shared(), entry.shared);
    EXPECT_EQ(text.value_or("none"), entry.text.value_or("none"));
    // Dereferencing is only allowed when a value is present, so the absent case skips it.
    if (entry.text) EXPECT_EQ(*text, *entry.text);

    store::MemoryText copy = text;
    EXPECT_EQ(copy, text);
    // A copy shares a common value and has its own of any other.
    if (entry.text) EXPECT_EQ(&*copy == &*text, entry.shared);
    // This has to follow the address check, since `copy` may no longer be relied on for its value
    // after the move.
    store::MemoryText moved = std::move(copy);
    EXPECT_EQ(moved, text);

    // The same bytes as the optional text in both forms and as text, and read back.
    using Plain = std::optional<std::string>;
    // The holder is compared with the model in each form, then each type reads what the other
    // wrote, so stored data can pass between them in both directions.
    EXPECT_EQ(record_io::to_text(text), record_io::to_text(entry.text));
    EXPECT_EQ(record_io::to_value(text), record_io::to_value(entry.text));
    EXPECT_EQ(dump_compact(record_io::to_ordered(text)), dump_compact(record_io::to_ordered(entry.text)));
    auto from_text = record_io::from_text<store::MemoryText>(record_io::to_text(entry.text));
    ASSERT_TRUE(from_text);
    EXPECT_TRUE(*from_text == entry.text);
    auto from_value = record_io::from_value<store::MemoryText>(record_io::to_value(entry.text));
    ASSERT_TRUE(from_value);
    EXPECT_TRUE(*from_value == entry.text);
    // Reading has to find the common value again; otherwise loaded records would each carry their
    // own copy of it.
    EXPECT_EQ(from_text->holds_shared(), entry.shared);
    EXPECT_EQ(*record_io::from_text<Plain>(record_io::to_text(text)), entry.text);
  }

  // Absent, empty and other values all differ; a common value equals the same text made
  // anew, and a value set over another or reset leaves the holder with that value alone.
  store::MemoryText absent, empty = std::string(), active = std::string("act") + "ive";
  EXPECT_NE(absent, empty);
  EXPECT_NE(empty, store::MemoryText("active"));
  EXPECT_EQ(active, store::MemoryText("active"));
  EXPECT_EQ(active, "active");
  EXPECT_NE(active, "archived");
  EXPECT_EQ(absent, std::nullopt);
  store::MemoryText changed = std::string(40, 'y');
  // Takes one holder through each change of state: an owned text of 40 characters, a shared value,
  // an owned text again and finally absent.
  changed = "archived";
  EXPECT_TRUE(changed.holds_shared());
  changed = std::string(40, 'z');
  EXPECT_EQ(*changed, std::string(40, 'z'));
  changed.reset();
  EXPECT_FALSE(changed.has_value());
  // The cast discards the result, so an unused return value raises no warning inside the macro.
  EXPECT_THROW(static_cast<void>(changed.value()), std::bad_optional_access);

  // A source: a stored null reads as absent, the common one is shared, any other value
  // (with its numbers as written) is its own and written back byte for byte.
  for (const char* written : {"null", R"({"kind":"tool"})", R"({"kind":"chat","turn":3.0,"x":[1,{"y":null}]})"}) {
    SCOPED_TRACE(written);
    auto source = record_io::from_text<store::MemorySource>(written);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->has_value(), std::string_view(written) != "null");
    EXPECT_EQ(source->holds_shared(), std::string_view(written) == R"({"kind":"tool"})");
    EXPECT_EQ(record_io::to_text(*source), written);
    // Writing from a copy shows that copying keeps the text too, for the absent, shared and owned
    // cases alike.
    EXPECT_EQ(record_io::to_text(store::MemorySource(*source)), written);
  }
  store::UserMemoryRecord memory = bare_memory();
  memory.source = Json{{"kind", "tool"}};
  memory.status = "active";
  memory.scope = "user";
  // Reads the record from its direct text, so the sharing checked below was established by the
  // reader itself and not carried over from `memory`.
  auto read = record_io::from_text<store::UserMemoryRecord>(record_io::to_text(memory));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, memory);
  EXPECT_TRUE(read->source.holds_shared() && read->status.holds_shared() && read->scope.holds_shared());
  EXPECT_EQ(record_io::to_text(*read), record_io::to_text(memory));
}

}  // namespace
}  // namespace vantor
