/*
 * Checks how one value is read out of a JSON payload: as trimmed text, as the first usable text
 * among several keys, as a raw field, and as a bounded count. The text readers give std::nullopt
 * for a value that is not a string or is blank after trimming, so absent and unusable look the
 * same to a caller. The raw field reader keeps a stored null apart from a missing key.
 */
#include "base/payload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor {
namespace {

TEST(PayloadString, TrimsAndTreatsBlankOrNonStringAsAbsent) {
  const Json payload = {{"name", "  Alice \u3000"}, {"blank", "   "}, {"number", 5},
                        {"nothing", nullptr}, {"Name", "other"}};
  EXPECT_EQ(payload_string(payload, "name"), "Alice");
  EXPECT_EQ(payload_string(payload, "blank"), std::nullopt);
  EXPECT_EQ(payload_string(payload, "number"), std::nullopt);
  EXPECT_EQ(payload_string(payload, "nothing"), std::nullopt);
  EXPECT_EQ(payload_string(payload, "missing"), std::nullopt);
  // An array has no keys, so the lookup finds nothing even though "name" is one of its elements.
  EXPECT_EQ(payload_string(Json::array({"name"}), "name"), std::nullopt);
  EXPECT_EQ(payload_string(payload, "Name"), "other");  // keys are case-sensitive
}

TEST(FirstPayloadString, TheFirstNonBlankTextWins) {
  const Json payload{{"a", 5}, {"b", "  "}, {"c", " found "}, {"d", "later"}};
  // The number under "a" and the blank under "b" are passed over; "c" wins and comes back trimmed,
  // so "later" is not used.
  EXPECT_EQ(first_payload_string(payload, {"a", "b", "c", "d"}), std::optional<std::string>("found"));
  EXPECT_EQ(first_payload_string(payload, {"a", "b", "missing"}), std::nullopt);
  EXPECT_EQ(first_payload_string(Json("c"), {"c"}), std::nullopt);
}

TEST(PayloadField, KeepsNullAndAnyKind) {
  const Json payload = {{"a", nullptr}, {"b", {1, 2}}};
  ASSERT_TRUE(payload_field(payload, "a").has_value());
  // The field is present with a null in it; only a key that is not there gives std::nullopt.
  EXPECT_TRUE(payload_field(payload, "a")->is_null());
  EXPECT_EQ(payload_field(payload, "b"), Json({1, 2}));
  EXPECT_EQ(payload_field(payload, "c"), std::nullopt);
  EXPECT_EQ(payload_field(Json("text"), "a"), std::nullopt);
}

TEST(NormalizeStrings, TrimOrAbsent) {
  EXPECT_EQ(payload_value_as_string(Json(" x ")), "x");
  EXPECT_EQ(payload_value_as_string(Json(true)), std::nullopt);
  EXPECT_EQ(normalize_string(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_string(Json(" y")), "y");
  EXPECT_EQ(normalize_optional_string(std::string(" z\n")), "z");
  EXPECT_EQ(normalize_optional_string(std::string("\t")), std::nullopt);
  EXPECT_EQ(normalize_optional_string(std::nullopt), std::nullopt);
}

TEST(ParseUsizeArg, DefaultsClampsAndNeverGivesZero) {
  struct Case {
    Json value;
    std::size_t fallback, maximum, expected;
  };
  for (const auto& [value, fallback, maximum, expected] : {
           // A usable number is clamped to 1..maximum, so 0 becomes 1 and 500 becomes 100. A
           // negative, a fraction, null or text selects the fallback, which is clamped too: 2.5
           // with fallback 200 gives 100, and null with fallback 0 gives 1.
           Case{Json(0), 20, 100, 1},
           Case{Json(-3), 20, 100, 20},
           Case{Json(2.5), 200, 100, 100},
           Case{Json(nullptr), 0, 100, 1},
           Case{Json(500), 20, 100, 100},
           Case{Json(7), 20, 100, 7},
           Case{Json("7"), 20, 100, 20},
       }) {
    const Json payload = {{"limit", value}};
    EXPECT_EQ(parse_usize_arg(payload, "limit", fallback, maximum), expected) << value;
  }
  EXPECT_EQ(parse_usize_arg(Json::object(), "limit", 0, 100), 1u);
}

}  // namespace
}  // namespace vantor
