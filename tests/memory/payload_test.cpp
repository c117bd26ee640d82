/*
 * Checks how the JSON payloads of the memory channels become typed requests, and how search
 * options filter memory values. The readers trim texts, fill in defaults and hold limits within
 * their range, and they refuse some wrong kinds of value with an error that names the field. Other
 * wrong kinds are read as if the key were missing, and the tests fix which is which. The filter is
 * then checked on its own, against options set by hand.
 */
#include "memory/payload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::memory {
namespace {

using Strings = std::vector<std::string>;

// The refusal of a request, empty when it is taken.
template <class T>
std::string refusal(const Result<T>& read) {
  return read ? std::string() : std::string(read.error().message());
}

// The search options of a payload that the reader takes.
index::MemorySearchOptions search_options(const Json& payload, std::size_t default_limit) {
  // A refusal is reported here, and default options are returned so that the caller's checks can
  // still run.
  auto options = read_memory_search_request(payload, default_limit);
  EXPECT_TRUE(options) << payload.dump() << ": " << options.error();
  return options ? *options : index::MemorySearchOptions{};
}

TEST(MemoryRequestTextList, ReadsListsAndCommaTexts) {
  struct Case {
    Json tags;
    Strings expected;
  };
  // Items are trimmed and empty ones dropped, while order and duplicates stay. " x , , y,z ,"
  // splits into pieces of which the blank ones go, leaving x, y and z. Blanks inside an item do
  // not split it.
  const std::vector<Case> cases = {
      {Json::array({"  a ", "", "b", "   "}), {"a", "b"}},
      {Json::array(), {}},
      {" x , , y,z ,", {"x", "y", "z"}},
      {"one item", {"one item"}},
      {"甲，乙", {"甲，乙"}},  // a full-width comma does not split
      {"   ", {}},
      {nullptr, {}},
      {"a,a", {"a", "a"}},
  };
  for (const auto& item : cases) {
    // The list rules are checked through the "tags" of an add request, where a null gives an empty
    // list and no refusal.
    auto request = read_memory_add_request(Json{{"tags", item.tags}});
    ASSERT_TRUE(request) << item.tags.dump() << ": " << request.error();
    EXPECT_EQ(request->tags, item.expected) << item.tags.dump();
  }
}

TEST(MemoryPayloadNumber, TakesNumbersAndWholeNumericTexts) {
  struct Case {
    Json value;
    std::optional<double> expected;
  };
  // A text must be a number from its first character to its last: "0.25" is taken, but a blank
  // before or after it makes it no number. True is not read as 1.
  const std::vector<Case> cases = {
      {0.9, 0.9},  {Json(3), 3.0}, {Json(std::uint64_t{7}), 7.0}, {"0.25", 0.25}, {" 0.25", std::nullopt},
      {"0.25 ", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {true, std::nullopt},
      {nullptr, std::nullopt}, {"1e2", 100.0}, {"-2.5", -2.5},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(payload_f64(Json{{"confidence", item.value}}, "confidence"), item.expected) << item.value.dump();
    // The add takes the same numbers, and refuses, naming the field, what is none.
    auto request = read_memory_add_request(Json{{"confidence", item.value}});
    // There are two outcomes to check, taken or refused. A null has no number either, but is not
    // expected to be refused, so the add's answer to it is left unchecked.
    if (item.expected) {
      ASSERT_TRUE(request) << item.value.dump();
      EXPECT_EQ(request->confidence, item.expected) << item.value.dump();
    } else if (!item.value.is_null()) {
      ASSERT_FALSE(request) << item.value.dump();
      EXPECT_EQ(request.error().message(), "请求参数 `confidence` 应为数字") << item.value.dump();
    }
  }
  // A missing key and a payload that is not an object both give no number.
  EXPECT_EQ(payload_f64(Json{{"other", 1}}, "confidence"), std::nullopt);
  EXPECT_EQ(payload_f64(Json::array({1}), "confidence"), std::nullopt);
}

// A request is refused where it holds a key its channel does not take or a value of the
// wrong kind, with the field named; a null payload asks with no field at all.
TEST(MemoryRequests, RefuseWrongTypedListsAndNumbersNamingThemAndTakeOtherKindsOfTextAsMissing) {
  struct Case {
    const char* channel;
    Json payload;
    std::string error;
  };
  // An item of a list is named by its position counted from zero, so the 3 after "a" is `tags[1]`.
  const std::vector<Case> cases = {
      {"add", Json{{"tags", Json::array({"a", 3})}}, "请求参数 `tags[1]` 应为文本"},
      {"add", Json{{"entities", Json{{"a", 1}}}}, "请求参数 `entities` 应为列表"},
      {"update", Json{{"id", "m1"}, {"confidence", true}}, "请求参数 `confidence` 应为数字"},
      {"list", Json{{"cursor", true}}, "请求参数 `cursor` 应为文本"},
  };
  for (const auto& c : cases) {
    // Held as a std::string so that the comparisons below are by content. Two plain character
    // pointers would be compared by address.
    const std::string channel = c.channel;
    std::string error;
    if (channel == "add") error = refusal(read_memory_add_request(c.payload));
    if (channel == "update") error = refusal(read_memory_update_request(c.payload));
    if (channel == "archive") error = refusal(read_memory_archive_request(c.payload));
    if (channel == "delete") error = refusal(read_memory_delete_request(c.payload));
    if (channel == "search") error = refusal(read_memory_search_request(c.payload, 8));
    if (channel == "list") error = refusal(read_memory_list_request(c.payload, 50, 500));
    EXPECT_EQ(error, c.error) << channel << " " << c.payload.dump();
  }

  // A text, flag or count of another kind is read as missing, as `payload_string` reads it.
  EXPECT_EQ(read_memory_add_request(Json{{"content", 5}, {"type", 7}}).value().type, "general");
  // The text "true" is not a flag, so archived memories stay out.
  EXPECT_EQ(read_memory_search_request(Json{{"query", "x"}, {"includeArchived", "true"}}, 8).value().include_archived,
            false);
  // A fraction is not cut down to 2; the default of 8 is used.
  EXPECT_EQ(read_memory_search_request(Json{{"limit", 2.5}}, 8).value().limit, 8u);
  EXPECT_EQ(read_memory_add_request(Json::array({"content"})).value().content, "");
  // A limit given as text is ignored, unlike a confidence, where numeric text counts.
  EXPECT_EQ(read_memory_search_request(Json{{"limit", "3"}}, 50).value().limit, 50u);

  // A delete takes the id either as a bare text, which is trimmed, or inside an object.
  EXPECT_EQ(read_memory_delete_request(Json(" m1 ")).value(), "m1");
  EXPECT_EQ(read_memory_delete_request(Json{{"id", "m2"}}).value(), "m2");
  EXPECT_EQ(read_memory_archive_request(nullptr).value().reason, "manual-archive");
  // With no payload no page is asked for, which differs from a page with default values.
  EXPECT_EQ(read_memory_list_request(nullptr, 50, 500).value(), std::nullopt);
  auto page = read_memory_list_request(Json{{"limit", 0}, {"cursor", "20"}}, 50, 500).value();
  ASSERT_TRUE(page);
  // A limit of 0 is raised to 1, and the cursor is the offset written as text.
  EXPECT_EQ(page->limit, 1u);
  EXPECT_EQ(page->offset, 20u);
  // What the workflow tool sends beside its query.
  EXPECT_EQ(search_options(Json{{"query", "tea"}, {"q", "tea"}}, 8).query, "tea");
}

TEST(MemorySearchOptionsFromPayload, KeepsTheLimitWithinRange) {
  struct Case {
    Json limit;
    std::size_t default_limit;
    std::size_t expected;
  };
  // The limit is held within 1 and 200: 0 and -4 become 1, 500 becomes 200. A null takes the
  // default, which differs between cases to show that it is really used.
  const std::vector<Case> cases = {
      {0, 50, 1}, {-4, 8, 1}, {1, 50, 1}, {2, 50, 2}, {500, 8, 200}, {nullptr, 8, 8},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(search_options(Json{{"limit", item.limit}}, item.default_limit).limit, item.expected)
        << item.limit.dump();
  }
  EXPECT_EQ(search_options(Json{{"query", "x"}}, 50).limit, 50u);
  EXPECT_EQ(search_options(nullptr, 8).limit, 8u);
}

TEST(MemorySearchOptionsFromPayload, ReadsQueryFlagsListsAndIds) {
  // Empty "scopes" and "types" lists count as not given, so the singular keys are read instead,
  // and "user, project" is split at its comma. A blank project id means no project filter, not a
  // filter for an empty id.
  auto options = search_options(Json{{"query", "  天气 "},
                                     {"includeArchived", false},
                                     {"scopes", Json::array()},
                                     {"scope", "user, project"},
                                     {"types", Json::array()},
                                     {"type", "fact"},
                                     {"projectId", "  "},
                                     {"sessionId", " s1 "}},
                                50);
  EXPECT_EQ(options.query, "天气");
  EXPECT_FALSE(options.include_archived);
  EXPECT_EQ(options.scopes, (Strings{"user", "project"}));
  EXPECT_EQ(options.types, (Strings{"fact"}));
  EXPECT_EQ(options.project_id, std::nullopt);
  EXPECT_EQ(options.session_id, "s1");

  // With both keys filled, "memoryTypes" wins over "types".
  options = search_options(
      Json{{"includeArchived", true}, {"memoryTypes", "a"}, {"types", "b"}, {"scopes", Json::array({"x"})}}, 8);
  EXPECT_TRUE(options.include_archived);
  EXPECT_EQ(options.types, (Strings{"a"}));
  EXPECT_EQ(options.scopes, (Strings{"x"}));
  EXPECT_EQ(options.query, "");
}

TEST(MemoryValueMatchesOptions, AppliesStatusScopeTypeProjectAndSessionExactly) {
  // Default options have no filters, yet still leave out archived memories.
  index::MemorySearchOptions any;
  index::MemorySearchOptions archived_too;
  archived_too.include_archived = true;
  index::MemorySearchOptions user_scope;
  user_scope.scopes = {"user"};
  index::MemorySearchOptions general_type;
  general_type.types = {"general"};
  index::MemorySearchOptions project;
  project.project_id = "p1";
  index::MemorySearchOptions session;
  session.session_id = "s1";

  struct Case {
    Json memory;
    // Points at one of the options above, which outlive the list of cases.
    const index::MemorySearchOptions* options;
    bool expected;
  };
  // Missing or unusable values count as defaults: no status as active, a null scope as "user", a
  // type of 3 as "general". Project and session have no such default, so a memory without one
  // fails that filter. Texts must match exactly, so "Active", "User" and "p1 " do not.
  const std::vector<Case> cases = {
      {Json{{"id", "a"}}, &any, true},
      {Json{{"status", nullptr}}, &any, true},
      {Json{{"status", "archived"}}, &any, false},
      {Json{{"status", "archived"}}, &archived_too, true},
      {Json{{"status", "Active"}}, &any, false},
      {Json{{"scope", nullptr}}, &user_scope, true},
      {Json{{"scope", "project"}}, &user_scope, false},
      {Json{{"scope", "User"}}, &user_scope, false},
      {Json{{"type", 3}}, &general_type, true},
      {Json{{"type", "fact"}}, &general_type, false},
      {Json{{"projectId", nullptr}}, &project, false},
      {Json{{"projectId", "p1"}}, &project, true},
      {Json{{"projectId", "p1 "}}, &project, false},
      {Json::object(), &session, false},
      {Json{{"sessionId", "s1"}}, &session, true},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(memory_value_matches_options(item.memory, *item.options), item.expected) << item.memory.dump();
  }
}

}  // namespace
}  // namespace vantor::memory
