/*
 * Drives the subjects commands against a recording channel bridge and checks which channel each
 * word list reaches, what payload goes out and which inputs fail before a call is made. The first
 * fixture echoes payloads, so its tests judge only what was sent. The second plays a small subject
 * store for collect_subject_matches, which turns options and payload into subjects by id lookup or
 * by search. Both fill the inherited `answers` map in their constructors, and a test may replace
 * an entry before its next call. The `sent` log grows through a test, so it is cleared between
 * steps that count calls.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/subjects_actions.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// Every subjects channel answers with the payload it was sent.
class AppCliSubjectsActionsTest : public AppCliFixture {
 protected:
  AppCliSubjectsActionsTest() {
    // A channel left out of this list fails in the bridge with "no answer for ...", so a command
    // sent to a new channel needs its name here before its row can pass.
    for (const char* channel : {"subjects:list", "subjects:get", "subjects:search", "subjects:create", "subjects:update",
                                "subjects:delete", "subjects:categories:list", "subjects:categories:create",
                                "subjects:categories:update", "subjects:categories:delete"}) {
      answers[channel] = [](const Json& payload) -> Result<Json> { return payload; };
    }
  }

  Result<Json> run(const Words& words, const Json& payload = Json::object()) {
    return executor().handle_subjects(words, payload);
  }
};

TEST_F(AppCliSubjectsActionsTest, EmptyWordsAndBareCategoriesAnswerTheHelp) {
  for (const Words& words : {Words{}, Words{"categories"}}) {
    auto help = run(words);
    ASSERT_TRUE(help) << help.error();
    EXPECT_EQ((*help)["namespace"], "subjects");
  }
  // Help is answered without the bridge: neither word list reached a channel.
  EXPECT_TRUE(calls().empty());
  auto help = run({});
  // The loop above has already asserted that empty words succeed, so the result is dereferenced
  // unchecked. The helper expects each help line to begin with "assets", drops that word and runs
  // the rest up to the first option.
  app_cli_test::expect_help_verbs_are_served(*help, "assets", [&](const Words& words) { return run(words); });
}

TEST_F(AppCliSubjectsActionsTest, EachCommandSendsItsChannelAndPayload) {
  struct Case {
    Words words;
    Json payload;
    const char* channel;
    Json sent;
  };
  // Payloads are compared whole, so both list rows prove that {"a": 1} is dropped. For get, a
  // blank "id" is passed over and assetId "a1" is taken ahead of subjectId, while --id beats both
  // the word "pos" and the payload id. Search ranks --q over the payload name and that over the
  // words, and with no input it still sends both keys, an empty query and a null category. In
  // create the order is reversed: payload name "Bea" beats --name "Ann".
  const Case cases[] = {
      {{"list", "--x", "1"}, {{"a", 1}}, "subjects:list", Json::object()},
      {{"get"}, {{"id", " "}, {"assetId", "a1"}, {"subjectId", "s1"}}, "subjects:get", {{"id", "a1"}}},
      {{"get", "pos", "--id", "opt"}, {{"id", "p"}}, "subjects:get", {{"id", "opt"}}},
      {{"delete", "pos"}, Json::object(), "subjects:delete", {{"id", "pos"}}},
      {{"search"}, Json::object(), "subjects:search", {{"query", ""}, {"categoryId", nullptr}}},
      {{"search", "red", "cup", "--category", "c1"}, Json::object(), "subjects:search", {{"query", "red cup"}, {"categoryId", "c1"}}},
      {{"search", "words", "--q", "opt"}, {{"name", "n"}, {"category-id", "c2"}}, "subjects:search", {{"query", "opt"}, {"categoryId", "c2"}}},
      {{"search", "words"}, {{"name", "n"}}, "subjects:search", {{"query", "n"}, {"categoryId", nullptr}}},
      {{"create", "--name", "Ann"}, {{"name", "Bea"}, {"tags", {"x"}}}, "subjects:create", {{"name", "Bea"}, {"tags", {"x"}}}},
      {{"update", "--id", "s1", "--name", "Ann"}, Json::object(), "subjects:update", {{"id", "s1"}, {"name", "Ann"}}},
      {{"categories", "list"}, {{"a", 1}}, "subjects:categories:list", Json::object()},
      {{"categories", "create", "--name", "People"}, Json::object(), "subjects:categories:create", {{"name", "People"}}},
      {{"categories", "update", "--id", "c1"}, {{"name", "P"}}, "subjects:categories:update", {{"id", "c1"}, {"name", "P"}}},
      {{"categories", "delete", "c9"}, {{"id", "ignored"}}, "subjects:categories:delete", {{"id", "c9"}}},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that the single call expected at index 0 belongs to this row.
    sent.clear();
    auto answer = run(c.words, c.payload);
    ASSERT_TRUE(answer) << c.words.front() << ": " << answer.error();
    ASSERT_EQ(calls().size(), 1u) << c.words.front();
    EXPECT_EQ(calls()[0].channel, c.channel) << c.words.front();
    EXPECT_EQ(calls()[0].payload, c.sent) << c.words.front();
  }
}

TEST_F(AppCliSubjectsActionsTest, FailuresComeBeforeAnyCall) {
  // The last row fixes the order of checks: "rename" alone is an unsupported action, but with a
  // bare "--" behind it the option error is reported first.
  const std::pair<Words, const char*> cases[] = {
      {{"get"}, "subjects get requires --id"},
      {{"delete"}, "subjects delete requires --id"},
      {{"categories", "delete"}, "subjects categories delete requires --id"},
      {{"rename"}, "unsupported subjects action: rename"},
      {{"categories", "rename"}, "unsupported subjects categories action: rename"},
      {{"rename", "--"}, "invalid empty option"},
  };
  for (const auto& [words, text] : cases) {
    // The categories id is never read from the payload.
    auto answer = run(words, words.front() == "categories" ? Json{{"id", "c1"}} : Json::object());
    ASSERT_FALSE(answer) << words.front();
    EXPECT_EQ(answer.error().message(), text);
  }
  EXPECT_TRUE(calls().empty());
}

// "subjects:get" knows s1..s6 except s3; "subjects:search" finds three subjects.
class AppCliSubjectMatchesTest : public AppCliFixture {
 protected:
  AppCliSubjectMatchesTest() {
    answers["subjects:get"] = [](const Json& payload) -> Result<Json> {
      const std::string id = payload["id"].get<std::string>();
      // Two kinds of miss: "boom" is a failed call, which ends a collection, while "s3" is a
      // successful answer with a null subject, which is skipped.
      if (id == "boom") return fail("subject store unavailable");
      if (id == "s3") return Json{{"subject", nullptr}};
      return Json{{"subject", {{"id", id}}}};
    };
    // Ignores the query and returns three subjects each time, so a shorter result shows that the
    // collector itself cuts the list to its limit.
    answers["subjects:search"] = [](const Json&) -> Result<Json> {
      return Json{{"subjects", {{{"id", "q1"}}, {{"id", "q2"}}, {{"id", "q3"}}}}};
    };
  }

  // EXPECT_TRUE records a failure without stopping, and an empty list is returned then. A test
  // that expects an empty list therefore also demands that the collection succeeded.
  std::vector<std::string> ids_of(const Json& options, const Json& payload, std::size_t limit) {
    auto found = collect_subject_matches(executor(), options, payload, limit);
    EXPECT_TRUE(found) << found.error();
    std::vector<std::string> ids;
    if (found) {
      for (const Json& subject : *found) ids.push_back(subject["id"].get<std::string>());
    }
    return ids;
  }

  std::vector<std::string> channels() {
    std::vector<std::string> names;
    // Names a lookup by its id and a search by its query, as in "subjects:get:s1" and
    // "subjects:search:cups".
    for (const auto& call : calls()) names.push_back(call.channel + ":" + call.payload.value("id", call.payload.value("query", "")));
    return names;
  }
};

TEST_F(AppCliSubjectMatchesTest, IdsAreLookedUpInOrderUpToTheLimit) {
  using V = std::vector<std::string>;
  // Blanks around an id are trimmed, and the empty piece between the two commas yields no subject.
  EXPECT_EQ(ids_of({{"subject-ids", "s1, s2,,s4"}}, Json::object(), 4), (V{"s1", "s2", "s4"}));
  sent.clear();
  // s3 has no subject but still takes one of the four places.
  EXPECT_EQ(ids_of({{"subject-ids", "s1,s2,s3,s4,s5,s6"}}, Json::object(), 4), (V{"s1", "s2", "s4"}));
  // s5 and s6 are not asked for: the limit cuts the list of ids before the lookups, not the list
  // of subjects found.
  EXPECT_EQ(channels(), (V{"subjects:get:s1", "subjects:get:s2", "subjects:get:s3", "subjects:get:s4"}));
  // Duplicates are kept, so a repeated id gives the same subject twice.
  EXPECT_EQ(ids_of({{"subjectIds", "s2,s2"}}, Json::object(), 5), (V{"s2", "s2"}));
  // In a payload list, entries that are not text (7 and true) are skipped and " s5 " is trimmed.
  EXPECT_EQ(ids_of(Json::object(), {{"subjectIds", {"s1", 7, " s5 ", true}}}, 5), (V{"s1", "s5"}));
}

TEST_F(AppCliSubjectMatchesTest, WithoutIdsTheQueryDecides) {
  using V = std::vector<std::string>;
  // An option present with nothing usable falls to the query, not to the payload ids.
  EXPECT_EQ(ids_of({{"subject-ids", 42}, {"subject-query", "cups"}}, {{"subjectIds", "s1"}}, 2), (V{"q1", "q2"}));
  EXPECT_EQ(channels(), (V{"subjects:search:cups"}));
  sent.clear();
  // A blank option query still decides: the payload query is not read.
  EXPECT_EQ(ids_of({{"query-subjects", "   "}}, {{"subjectQuery", "x"}}, 4), V{});
  EXPECT_EQ(ids_of(Json::object(), {{"subjectQuery", "mugs"}}, 5), (V{"q1", "q2", "q3"}));
  // One search since the clear, so the blank option query above sent nothing.
  EXPECT_EQ(channels(), (V{"subjects:search:mugs"}));
  sent.clear();
  // A blank or absent query is an empty success, not an error, and no search is sent for it.
  EXPECT_EQ(ids_of(Json::object(), {{"subjectQuery", "   "}}, 4), V{});
  EXPECT_EQ(ids_of(Json::object(), Json::object(), 4), V{});
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppCliSubjectMatchesTest, ALookupFailureEndsTheCollection) {
  // s1 is already found when "boom" fails. The partial list is given up and s2 is not asked for,
  // which leaves two calls.
  auto found = collect_subject_matches(executor(), {{"subject-ids", "s1,boom,s2"}}, Json::object(), 4);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "subject store unavailable");
  EXPECT_EQ(calls().size(), 2u);
  // The bridge looks in `answers` at each call, so the new entry applies from the next search on.
  answers["subjects:search"] = [](const Json&) -> Result<Json> { return fail("search failed"); };
  auto searched = collect_subject_matches(executor(), Json::object(), {{"subjectQuery", "q"}}, 4);
  ASSERT_FALSE(searched);
  EXPECT_EQ(searched.error().message(), "search failed");
}

}  // namespace
}  // namespace vantor::tools::app_cli
