/*
 * Checks how the market index and the request payloads are read from JSON. Both accept an object
 * with named fields or an array filled by position, and input of the wrong shape gives an error
 * instead of a partial value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skills/marketplace.h"

namespace vantor::skills::marketplace {
namespace {

TEST(SkillMarketplace, IndexEntriesReadStrictly) {
  // The first entry has an unknown key, which is ignored. The second gives its values by position:
  // id, name, author, description, repo.
  auto index = marketplace_index_from_text(
      R"([{"id":"a","name":"A","author":"x","description":"d","repo":"o/r","extra":1},["b","B","y","e","o/s"]])");
  ASSERT_TRUE(index) << index.error();
  ASSERT_EQ(index->size(), 2u);
  EXPECT_EQ((*index)[1], (OrveltSkillMarketplaceEntry{"b", "B", "y", "e", "o/s"}));

  struct Case {
    const char* text;
    const char* error_start;
  };
  // Only the start of the message is compared. The last row has four of the five positional
  // values.
  const std::vector<Case> cases = {
      {R"([{"id":"a","name":"A","author":"x","repo":"o/r"}])", "missing field `description`"},
      {R"([{"id":"a","name":null,"author":"x","description":"d","repo":"o/r"}])", "invalid type: null"},
      {R"([{"id":"a","name":"A","author":"x","description":"d","repo":"o/r","repo":"p"}])", "duplicate field `repo`"},
      {R"([["b","B","y","e"]])", "invalid length 4"},
  };
  for (const auto& c : cases) {
    auto read = marketplace_index_from_text(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(read.error().message().starts_with(c.error_start)) << read.error();
  }
}

TEST(SkillMarketplace, RequestPayloadsTakeStringsOrNull) {
  // An empty object is valid and leaves the fields unset, and null has the same effect as a
  // missing key.
  EXPECT_EQ(market_install_request_from_value(Json::object()).value(), OrveltSkillMarketInstallRequest{});
  EXPECT_EQ(market_install_request_from_value(Json{{"repo", nullptr}}).value().repo, std::nullopt);
  EXPECT_FALSE(market_install_request_from_value(Json{{"repo", 5}}));
  // A short array fills slug and then id and leaves the rest unset, while six values are too many.
  const auto pair = market_install_request_from_value(Json::array({"s", "i"})).value();
  EXPECT_EQ(pair.slug, "s");
  EXPECT_EQ(pair.id, "i");
  EXPECT_FALSE(market_install_request_from_value(Json::array({"1", "2", "3", "4", "5", "6"})));
  // "refName" and "ref" are separate fields, so giving both is not a duplicate.
  const auto both = market_install_request_from_value(Json{{"refName", "a"}, {"ref", "b"}}).value();
  EXPECT_EQ(both.ref_name, "a");
  EXPECT_EQ(both.ref, "b");
  EXPECT_EQ(marketplace_request_from_value(Json::array()).value().url, std::nullopt);
  EXPECT_EQ(marketplace_request_from_value(Json{{"url", "https://x"}}).value().url, "https://x");
  EXPECT_FALSE(marketplace_request_from_value(Json::array({"a", "b"})));
  EXPECT_FALSE(marketplace_request_from_value(Json("text")));
}

}  // namespace
}  // namespace vantor::skills::marketplace
