/*
 * Fixes which channel names the library handler claims and how request payloads are read. The
 * shared name table is checked against the name test, and near misses must be declined by both
 * that test and the handler itself. Payloads are then read directly as the three request types to
 * pin the reader's bare messages, and finally sent through the handler, which puts the channel's
 * label in front of the same messages.
 */
#include "commands/library/library_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/library/library_channel_names.h"
#include "library/requests.h"
#include "record_io/codec.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::library {
namespace {

using channel_testing::kLibraryChannelNames;

TEST(LibraryChannelNames, ExactlyTheTableNamesAreTaken) {
  // Adding or removing a name in the table requires changing this number as well, so the set
  // cannot shift unnoticed.
  ASSERT_EQ(kLibraryChannelNames.size(), 50u);
  for (std::string_view name : kLibraryChannelNames) EXPECT_TRUE(is_library_channel(name)) << name;

  vantor::testing::TempHome home;
  AppState state(home.root() / "Vantor" / "vantor-state.json", store::AppStore{});
  vantor::testing::EventRecorder app;
  // Near misses of real names: other case, outer spaces, a bare prefix, one letter too few or too
  // many, a trailing newline. The last has an explicit length of 15, the 14 letters of
  // "knowledge:list" plus a zero byte; without the length the view would end at that byte and be a
  // valid name.
  for (std::string_view name : std::vector<std::string_view>{"Knowledge:list", "knowledge:List", " knowledge:list", "knowledge:list ", "knowledge:", "knowledge:list-pag",
        "knowledge:list-pages", "manuscripts:save", "media:lis", "cover:templates", "", "knowledge:list\n",
        std::string_view("knowledge:list\0", 15)}) {
    EXPECT_FALSE(is_library_channel(name)) << name;
    // The handler must agree with the name test, so that a caller can offer the channel to another
    // handler.
    EXPECT_TRUE(handle_library_channel(app, state, name, nullptr).is_not_mine()) << name;
  }
  // Declining a name must leave no trace: none of the calls above may have emitted an event.
  EXPECT_TRUE(app.events().empty());
}

// Reads `payload` as `Request`: "ok" or the reader's message.
template <class Request>
std::string channel_read_text(const Json& payload) {
  // Gives the message without a channel label, as the label is added by the handler and not by the
  // reader.
  auto request = record_io::from_value<Request>(payload);
  return request ? "ok" : request.error().message();
}

TEST(LibraryRequestReaders, FollowTheSharedReaderRules) {
  struct Case {
    Json payload;
    std::string page, detail, rebuild;
  };
  const std::string array_of_six = "ok";
  // Each payload is read as all three types, and keys a type does not know are ignored, so
  // {"mode": 1} fails for the rebuild request alone. Optional fields accept null, while itemId and
  // kind must be texts, though they may be empty. In the array form a bad element is reported
  // before a wrong length: three nulls fail the detail request on its first element, not on its
  // count. A negative limit is an invalid value, a fraction or a text an invalid type.
  for (const auto& [payload, page, detail, rebuild] : std::vector<Case>{
           {Json::object(), "ok", "missing field `itemId`", "ok"},
           {nullptr, "invalid type: null, expected struct KnowledgeListPageRequest",
            "invalid type: null, expected struct KnowledgeItemDetailRequest",
            "invalid type: null, expected struct KnowledgeRebuildCatalogRequest"},
           {"x", "invalid type: string \"x\", expected struct KnowledgeListPageRequest",
            "invalid type: string \"x\", expected struct KnowledgeItemDetailRequest",
            "invalid type: string \"x\", expected struct KnowledgeRebuildCatalogRequest"},
           {Json::array(), "invalid length 0, expected struct KnowledgeListPageRequest with 6 elements",
            "invalid length 0, expected struct KnowledgeItemDetailRequest with 2 elements",
            "invalid length 0, expected struct KnowledgeRebuildCatalogRequest with 3 elements"},
           {Json::array({nullptr, nullptr, nullptr}),
            "invalid length 3, expected struct KnowledgeListPageRequest with 6 elements",
            "invalid type: null, expected a string", "ok"},
           {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
            "invalid length 7, expected fewer elements in array", "invalid type: null, expected a string",
            "invalid length 7, expected fewer elements in array"},
           {Json{{"limit", -1}}, "invalid value: integer `-1`, expected usize", "missing field `itemId`", "ok"},
           {Json{{"limit", 2.5}}, "invalid type: floating point `2.5`, expected usize", "missing field `itemId`",
            "ok"},
           {Json{{"limit", "20"}}, "invalid type: string \"20\", expected usize", "missing field `itemId`", "ok"},
           {Json{{"limit", 18446744073709551615ULL}, {"Limit", "ignored"}}, "ok", "missing field `itemId`", "ok"},
           {Json{{"cursor", 5}, {"limit", "x"}}, "invalid type: integer `5`, expected a string",
            "missing field `itemId`", "ok"},
           {Json{{"readyForWanderOnly", "true"}}, "invalid type: string \"true\", expected a boolean",
            "missing field `itemId`", "ok"},
           {Json{{"itemId", "a"}}, "ok", "missing field `kind`", "ok"},
           {Json{{"itemId", nullptr}, {"kind", "k"}}, "ok", "invalid type: null, expected a string", "ok"},
           {Json{{"itemId", ""}, {"kind", ""}, {"mode", 1}}, "ok", "ok",
            "invalid type: integer `1`, expected a string"},
           {Json{{"includeVisualIndex", "yes"}}, "ok", "missing field `itemId`",
            "invalid type: string \"yes\", expected a boolean"},
       }) {
    EXPECT_EQ(channel_read_text<vantor::library::KnowledgeListPageRequest>(payload), page) << payload;
    EXPECT_EQ(channel_read_text<vantor::library::KnowledgeItemDetailRequest>(payload), detail) << payload;
    EXPECT_EQ(channel_read_text<vantor::library::KnowledgeRebuildCatalogRequest>(payload), rebuild) << payload;
  }
  // Texts are taken as they are, never trimmed.
  auto page = record_io::from_value<vantor::library::KnowledgeListPageRequest>(
      Json::array({" 4 ", 7, " all", "", nullptr, true}));
  ASSERT_TRUE(page) << page.error();
  // The cursor " 4 " keeps its spaces here; any trimming is left to the code that uses the
  // request. An empty text also stays distinct from null, which becomes an unset field.
  EXPECT_EQ(*page, (vantor::library::KnowledgeListPageRequest{" 4 ", vantor::library::Count{7}, " all", "",
                                                              std::nullopt, true}));
}

TEST(LibraryChannelPayloads, UnreadablePayloadsAreAnsweredWithTheChannelsLabel) {
  vantor::testing::TempHome home;
  store::AppStore store;
  // Points the workspace into the temporary home, so whatever a handler touches on disk stays
  // inside it.
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
  AppState state(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  vantor::testing::EventRecorder app;
  struct Case {
    std::string_view channel;
    Json payload;
    std::string error;
  };
  // The label differs by channel, while the text after the colon is the reader's message
  // unchanged. For list-page a null payload is an error, so a caller wanting the defaults has to
  // send an empty object.
  for (const auto& [channel, payload, error] : std::vector<Case>{
           {"knowledge:list-page", nullptr,
            "knowledge list page payload 无效: invalid type: null, expected struct KnowledgeListPageRequest"},
           {"knowledge:list-page", Json{{"limit", -1}},
            "knowledge list page payload 无效: invalid value: integer `-1`, expected usize"},
           {"knowledge:get-item-detail", Json{{"kind", "redbook-note"}},
            "knowledge detail payload 无效: missing field `itemId`"},
           {"knowledge:rebuild-catalog", Json::array(),
            "knowledge rebuild payload 无效: invalid length 0, expected struct KnowledgeRebuildCatalogRequest with "
            "3 elements"},
       }) {
    ChannelOutcome outcome = handle_library_channel(app, state, channel, payload);
    // Stops the test if the outcome is not an error, before its error text is read.
    ASSERT_TRUE(outcome.is_error()) << channel << " " << payload;
    EXPECT_EQ(outcome.error_text(), error);
  }
}

}  // namespace
}  // namespace vantor::commands::library
