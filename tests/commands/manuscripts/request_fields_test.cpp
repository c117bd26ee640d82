// The request readers the manuscripts channels share: texts trimmed with a blank one as
// none, a package named by a bare path or by "filePath", and values kept as sent.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manuscripts/request_fields.h"
#include "manuscripts/request_reading.h"

namespace vantor::manuscripts {
namespace {

struct ProbeRequest {
  std::optional<std::string> name;
  std::vector<std::string> ids;
  Sent<record_io::JsonObject> style;
};

}  // namespace
}  // namespace vantor::manuscripts

namespace vantor {

template <>
struct record_io::Schema<manuscripts::ProbeRequest> {
  using R = manuscripts::ProbeRequest;
  static constexpr std::string_view name = "ProbeRequest";
  static constexpr auto fields =
      std::make_tuple(optional("name", &R::name), defaulted("ids", &R::ids), defaulted("style", &R::style));
};

}  // namespace vantor

namespace vantor::manuscripts {
namespace {

TEST(ManuscriptsRequestFields, APackageIsNamedByABarePathOrByFilePath) {
  struct Case {
    Json payload;
    std::optional<std::string> path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{" a/v ", "a/v", ""},
                                         {"  ", std::nullopt, ""},
                                         {nullptr, std::nullopt, ""},
                                         {{{"filePath", " a/v "}}, "a/v", ""},
                                         {{{"filePath", nullptr}}, std::nullopt, ""},
                                         // A path that is no text, or a payload that is
                                         // neither, names none.
                                         {{{"filePath", 3}}, std::nullopt, ""},
                                         {Json::array({"a/v"}), std::nullopt, ""}}) {
    auto request = record_io::read_request<PackagePathRequest>(c.payload);
    if (!c.error.empty()) {
      ASSERT_FALSE(request) << c.payload;
      EXPECT_EQ(request.error().message(), c.error) << c.payload;
      continue;
    }
    ASSERT_TRUE(request) << c.payload << " " << request.error();
    EXPECT_EQ(request->file_path, c.path) << c.payload;
  }
}

TEST(ManuscriptsRequestFields, TextsAreTrimmedAndAValueSentAsNullStaysSent) {
  // Only the record's own texts are trimmed: the items of a list stay as given.
  for (const auto& [given, kept] : std::vector<std::pair<Json, std::optional<std::string>>>{
           {" Intro ", "Intro"}, {"  ", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}}) {
    auto request = read_manuscripts_request<ProbeRequest>({{"name", given}, {"ids", {" a "}}});
    ASSERT_TRUE(request) << given << " " << request.error();
    EXPECT_EQ(request->name, kept) << given;
    EXPECT_EQ(request->ids, std::vector<std::string>{" a "});
    EXPECT_FALSE(request->style.given);
  }

  auto sent_null = read_manuscripts_request<ProbeRequest>({{"style", nullptr}});
  ASSERT_TRUE(sent_null) << sent_null.error();
  EXPECT_TRUE(sent_null->style.given);
  EXPECT_EQ(sent_json(sent_null->style), nullptr);
  auto sent = read_manuscripts_request<ProbeRequest>({{"style", {{"color", "#fff"}}}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent_json(sent->style), (Json{{"color", "#fff"}}));

  // A text or a list of another kind is none, a list keeps its texts; a value kept as
  // sent, which replaces what is stored, is refused when of another kind.
  auto other_kinds = read_manuscripts_request<ProbeRequest>({{"name", 1}, {"ids", {"a", 2}}});
  ASSERT_TRUE(other_kinds) << other_kinds.error();
  EXPECT_EQ(other_kinds->name, std::nullopt);
  EXPECT_EQ(other_kinds->ids, std::vector<std::string>{"a"});
  EXPECT_EQ(read_manuscripts_request<ProbeRequest>({{"style", "bold"}}).error().message(), "请求参数 `style` 应为对象");
}

}  // namespace
}  // namespace vantor::manuscripts
