/*
 * Runs the official-account channels in process against a local double of the account's API and
 * checks the answers, the requests the double recorded, the store, the credential file and the
 * draft folder. The client finds the double through an environment variable, so the double has to
 * be started and the variable set before the first call. Binding asks for a token before it stores
 * anything. A draft is written locally in any case, and becomes remote only if the token, any
 * cover upload and the draft request succeed. The last test calls the API client directly to fix
 * how it words errors.
 */
#include "commands/wechat_official/channel.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/wechat_official/api_client.h"
#include "persistence/store_access.h"
#include "platform/credentials.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::commands::wechat_official {
namespace {

namespace fs = std::filesystem;

// A WeChat API double: the token answer is configurable; uploads and drafts answer
// fixed media ids and are recorded.
struct WechatApiStub {
  testing::StubServer server;
  // The handlers run on the server's threads, so each takes this lock before it touches the answer
  // or the lists.
  std::mutex lock;
  std::string token_answer = R"({"access_token":"tok-1","expires_in":7200})";
  std::vector<std::string> token_queries;
  std::vector<std::string> upload_queries;
  std::vector<std::string> upload_files;  // "name:filename:size" per multipart file
  std::vector<Json> drafts;

  WechatApiStub() {
    // One request per connection, so no idle connection stays open between calls.
    server.server().set_keep_alive_max_count(1);
    server.server().Get("/cgi-bin/token", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard guard(lock);
      // Keeps the query undecoded so that tests can check its percent-encoding. Without a `?`,
      // `find` gives `npos` and adding one wraps to 0, which records the whole target.
      token_queries.push_back(request.target.substr(request.target.find('?') + 1));
      response.set_content(token_answer, "application/json");
    });
    server.server().Post("/cgi-bin/material/add_material",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           std::lock_guard guard(lock);
                           upload_queries.push_back(request.target.substr(request.target.find('?') + 1));
                           for (const auto& [name, file] : request.files) {
                             // Records the size rather than the bytes, in the form
                             // `field:filename:size`.
                             upload_files.push_back(name + ":" + file.filename + ":" +
                                                    std::to_string(file.content.size()));
                           }
                           response.set_content(R"({"media_id":"thumb-9"})", "application/json");
                         });
    server.server().Post("/cgi-bin/draft/add", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard guard(lock);
      drafts.push_back(Json::parse(request.body));
      response.set_content(R"({"media_id":"draft-7"})", "application/json");
    });
    // The handlers are in place before the server starts, and the variable is set only afterwards,
    // from the address of the running server.
    server.start();
    ::setenv("VANTOR_WECHAT_API_BASE", server.base_url().c_str(), 1);
  }
  // The variable belongs to the whole process, so it is removed before another test could be sent
  // to a stopped server.
  ~WechatApiStub() { ::unsetenv("VANTOR_WECHAT_API_BASE"); }
};

// `api` is built before any call can be made, which puts the variable in place, and `home` comes
// first because the state path lies under it.
struct Fixture {
  testing::TempHome home;
  WechatApiStub api;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};
  testing::EventRecorder app;

  Fixture() {
    (void)state.store->with(
        [&](store::AppStore& store) {
          // Puts the workspace in the temporary home, so drafts and covers are written there.
          store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
          store.active_space_id = "default";
        },
        "poisoned");
  }
  // Missing values come back as a successful `Result` with `success` false; a token refusal while
  // binding comes back as a failed one.
  Result<Json> call(std::string_view channel, Json payload) {
    return handle_wechat_official_channel(app, state, ChannelCall(std::string(channel), std::move(payload),
                                                                  ChannelCaller::front_end))
        .into_result();
  }
  std::vector<store::WechatOfficialBindingRecord> bindings() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.wechat_official_bindings; });
  }
  // Reads the credential file beside the state file directly, so a test sees what was really kept
  // and not what a channel reports. Empty when the id has no secret.
  std::optional<std::string> kept_secret(const std::string& id) {
    auto file = platform::credentials::credential_file_in(state.store_path.parent_path());
    return *file.read(store::binding_secret_key(id));
  }
};

TEST(WechatOfficialBind, ChecksThePairNamesAndActivatesAsTheRulesSay) {
  Fixture f;
  // A secret of spaces counts as missing, and the empty query list shows that this is decided
  // before the account is contacted.
  auto missing = f.call("wechat-official:bind", {{"appId", "wx1"}, {"secret", "   "}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (Json{{"error", "缺少 AppID 或 Secret"}, {"success", false}}));
  EXPECT_TRUE(f.api.token_queries.empty());

  // The first binding is active even when asked not to be; the name comes from the app id.
  auto first = f.call("wechat-official:bind", {{"appId", "wx12345678"}, {"secret", "s&=+ x"}, {"setActive", false}});
  ASSERT_TRUE(first) << first.error();
  // The default name takes the first six characters of the app id: `wx12345678` gives `wx1234`.
  EXPECT_EQ((*first)["binding"]["name"], "微信公众号 wx1234");
  EXPECT_EQ((*first)["binding"]["isActive"], true);
  EXPECT_FALSE((*first)["binding"].contains("secret"));
  EXPECT_EQ((*first)["binding"].size(), 7u);
  // Each reserved character is escaped, and the space becomes `%20`, not `+`: `s&=+ x` is sent as
  // `s%26%3D%2B%20x`. Unescaped, the `&` would end the secret early.
  EXPECT_EQ(f.api.token_queries.back(), "grant_type=client_credential&appid=wx12345678&secret=s%26%3D%2B%20x");

  // A second account bound without setActive becomes the only active one.
  ASSERT_TRUE(f.call("wechat-official:bind", {{"appId", "wx2"}, {"secret", "t"}, {"name", "Two"}}));
  auto listed = f.bindings();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[0].is_active);
  EXPECT_TRUE(listed[1].is_active);

  // Re-binding the first app id inactive keeps its id, creation time, place and flag.
  const auto before = listed[0];
  // Bindings are matched by app id, so this updates the existing record instead of adding a third.
  ASSERT_TRUE(f.call("wechat-official:bind", {{"appId", "wx12345678"}, {"secret", "new"}, {"name", "One"}, {"setActive", false}}));
  listed = f.bindings();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, before.id);
  EXPECT_EQ(listed[0].created_at, before.created_at);
  EXPECT_EQ(listed[0].name, "One");
  EXPECT_FALSE(listed[0].is_active);
  // The secret lives in the credential store, and the written record carries none.
  EXPECT_EQ(f.kept_secret(listed[0].id), "new");
  // Indexing gives null both for a null value and for a key that is absent, so either form passes.
  EXPECT_TRUE(write_record_value(listed[0])["secret"].is_null());
  // setActive counts only as a JSON boolean: the text "false" makes the binding active.
  auto texted = f.call("wechat-official:bind", {{"appId", "wx12345678"}, {"secret", "new"}, {"setActive", "false"}});
  ASSERT_TRUE(texted) << texted.error();
  EXPECT_EQ((*texted)["binding"]["isActive"], true);
}

TEST(WechatOfficialBind, ATokenRefusalStoresNothing) {
  Fixture f;
  // The refusal arrives with an ordinary HTTP status; only the `errcode` in the body marks it as
  // one.
  f.api.token_answer = R"({"errcode":40013,"errmsg":"invalid appid"})";
  auto refused = f.call("wechat-official:bind", {{"appId", "wx1"}, {"secret", "s"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "WeChat token error 40013: invalid appid");
  EXPECT_TRUE(f.bindings().empty());
}

TEST(WechatOfficialUnbind, KeepsOneBindingActiveAndForgetsSecrets) {
  Fixture f;
  // Each binding made without `setActive` takes over as the active one, so after the loop the
  // last, `wxC`, is active.
  for (const char* id : {"wxA", "wxB", "wxC"}) ASSERT_TRUE(f.call("wechat-official:bind", {{"appId", id}, {"secret", "s"}}));
  auto listed = f.bindings();
  ASSERT_TRUE(listed[2].is_active);
  ASSERT_TRUE(f.call("wechat-official:unbind", {{"bindingId", listed[2].id}}));
  // An id that matches nothing removes nothing and is not an error.
  ASSERT_TRUE(f.call("wechat-official:unbind", {{"bindingId", "nobody"}}));
  auto status = f.call("wechat-official:get-status", nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["bindings"].size(), 2u);
  // When the active binding goes, the first one left takes its place: `wxA`, not the more recent
  // `wxB`.
  EXPECT_EQ((*status)["activeBinding"]["appId"], "wxA");
  EXPECT_FALSE(f.kept_secret(listed[2].id));

  // Without a `bindingId` every binding is removed.
  ASSERT_TRUE(f.call("wechat-official:unbind", Json::object()));
  EXPECT_EQ(*f.call("wechat-official:get-status", nullptr),
            (Json{{"activeBinding", nullptr}, {"bindings", Json::array()}, {"success", true}}));
}

TEST(WechatOfficialDraft, WritesTheLocalDraftWhateverTheAccountSays) {
  Fixture f;
  // Nothing is bound yet, but the answer is about the content, so the content is checked before
  // the binding.
  auto empty = f.call("wechat-official:create-draft", {{"content", " "}});
  EXPECT_EQ(*empty, (Json{{"error", "稿件内容为空"}, {"success", false}}));
  auto unbound = f.call("wechat-official:create-draft", {{"content", "x"}});
  EXPECT_EQ(*unbound, (Json{{"error", "请先绑定公众号"}, {"success", false}}));

  ASSERT_TRUE(f.call("wechat-official:bind", {{"appId", "wx1"}, {"secret", "s"}, {"name", "My/Account"}}));
  // Changed only after binding, which itself needs a usable token. A token of spaces is not
  // usable, so the draft below stays local and its cover is never uploaded.
  f.api.token_answer = R"({"access_token":"  "})";
  std::string content(130, 'a');
  // Three of the 130 bytes are replaced by one three-byte character, leaving 128 characters in 130
  // bytes, so counting bytes and counting characters give different digests.
  content.replace(0, 3, "你");  // a multi-byte character first
  // The unknown binding id does not fail the call: the draft falls back to the bound account, as
  // the header checked below shows.
  auto draft = f.call("wechat-official:create-draft",
                      {{"content", content}, {"bindingId", "unknown"}, {"cover", "data:image/png;base64,iVBORw0KGgo="},
                       {"sourcePath", "m/a.md"}});
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ((*draft)["remote"], false);
  EXPECT_EQ((*draft)["title"], "Untitled");
  EXPECT_TRUE((*draft)["mediaId"].get<std::string>().starts_with("wechat-draft-"));
  // The digest is cut at 120 characters: one of three bytes and 119 of one byte, 122 bytes in all.
  // A cut at 120 bytes would come out two short.
  EXPECT_EQ((*draft)["digest"], content.substr(0, 3 + 119));
  EXPECT_TRUE(f.api.upload_files.empty());

  const fs::path file = (*draft)["path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), *workspace::wechat_drafts_dir(f.state));
  // The slash in the account name would split the path, so it becomes a dash in the file name; the
  // header inside the file keeps the name as given.
  EXPECT_TRUE(file.filename().string().starts_with("My-Account-wechat-draft-"));
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  const std::string written = text.str();
  EXPECT_TRUE(written.starts_with("# Untitled\n\n> Binding: My/Account (wx1)\n> Source: m/a.md\n> Created: "));
  EXPECT_TRUE(written.ends_with("\n\n" + content));
}

TEST(WechatOfficialDraft, UploadsTheCoverInProcessThenCreatesTheRemoteDraft) {
  Fixture f;
  ASSERT_TRUE(f.call("wechat-official:bind", {{"appId", "wx1"}, {"secret", "s"}}));
  // A given thumb media id skips the cover entirely.
  auto given = f.call("wechat-official:create-draft",
                      {{"content", "body"}, {"title", "T"}, {"metadata", {{"coverMediaId", "m-1"}}}});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ((*given)["remote"], true);
  EXPECT_EQ((*given)["mediaId"], "draft-7");
  EXPECT_TRUE(f.api.upload_files.empty());
  const Json article = f.api.drafts.back()["articles"][0];
  EXPECT_EQ(article["thumb_media_id"], "m-1");
  EXPECT_EQ(article["author"], "Kestrix");
  // Plain text is wrapped as HTML, with the title as a heading and the body as a paragraph.
  EXPECT_EQ(article["content"], "<article><h1>T</h1><p>body</p></article>");

  // A cover source is materialised under covers/ and sent as a multipart file.
  auto uploaded = f.call("wechat-official:create-draft",
                         {{"content", "body"}, {"cover", "data:image/png;base64,iVBORw0KGgo="}});
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ((*uploaded)["remote"], true);
  // The draft before this one uploaded nothing, so the single entry belongs to this call.
  ASSERT_EQ(f.api.upload_files.size(), 1u);
  EXPECT_TRUE(f.api.upload_files[0].starts_with("media:image-"));
  EXPECT_EQ(f.api.upload_queries.back(), "access_token=tok-1&type=image");
  EXPECT_EQ(f.api.drafts.back()["articles"][0]["thumb_media_id"], "thumb-9");
  // The cover made from the data URL stays on disk after the upload.
  EXPECT_FALSE(fs::is_empty(*workspace::wechat_drafts_dir(f.state) / "covers"));
}

TEST(WechatApiClient, ReadsErrorsAsTheApiWordsThem) {
  testing::TempHome home;
  testing::StubServer server;
  // The handlers hold a reference to this, so assigning it before a request sets the next reply.
  std::string answer;
  server.server().set_keep_alive_max_count(1);
  server.server().Get("/cgi-bin/token", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(answer, "application/json");
  });
  server.server().Post("/cgi-bin/material/add_material", [&](const httplib::Request&, httplib::Response& response) {
    // The status is an error as well, but the message expected below comes from failing to parse
    // the body.
    response.status = 502;
    response.set_content(answer, "text/html");
  });
  server.start();
  ::setenv("VANTOR_WECHAT_API_BASE", server.base_url().c_str(), 1);
  struct Case {
    std::string answer;
    std::string expected;
  };
  // The code is printed as JSON: a missing one reads `null`, and one sent as text keeps its
  // quotes. An `errmsg` that is missing or not text becomes `unknown error`.
  for (const Case& item : {Case{R"({"access_token":""})", "WeChat token error null: unknown error"},
                           Case{R"({"errcode":"40013","errmsg":"bad"})", R"(WeChat token error "40013": bad)"},
                           Case{R"({"errcode":1,"errmsg":7})", "WeChat token error 1: unknown error"}}) {
    answer = item.answer;
    auto token = commands::wechat_official::fetch_wechat_access_token("a", "b");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), item.expected);
  }
  answer = R"({"access_token":" padded "})";
  // A token with visible characters is returned as received, with its outer spaces kept.
  EXPECT_EQ(*commands::wechat_official::fetch_wechat_access_token("a", "b"), " padded ");

  const fs::path image = home.tmp() / "c.png";
  fs::create_directories(image.parent_path());
  std::ofstream(image) << "png";
  // An empty body and an HTML page must both end in the same kind of error, not an exception.
  for (std::string body : {"", "<html>bad gateway</html>"}) {
    answer = body;
    auto media = commands::wechat_official::upload_wechat_thumb_media("tok", image);
    ASSERT_FALSE(media);
    EXPECT_TRUE(media.error().message().starts_with("Invalid WeChat JSON: ")) << media.error();
  }
  ::unsetenv("VANTOR_WECHAT_API_BASE");
}

}  // namespace
}  // namespace vantor::commands::wechat_official
