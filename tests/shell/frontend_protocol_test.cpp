#include "shell/frontend_protocol.h"

#include <gtest/gtest.h>

namespace vantor::shell {
namespace {

TEST(FrontendProtocol, PathsWithoutAFileFallBackToPagesAndFinallyTheStartPage) {
  const app::AssetSource assets(app::frontend_asset_table());
  const std::string start_page = *assets.get("/index.html");
  for (const char* path : {"", "/", "/settings/x", "/settings/x/", "/Index.html", "/chat%2Fsession"}) {
    auto response = serve_frontend_request(assets, path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->key, "/index.html") << path;
    EXPECT_EQ(response->body, start_page);
    EXPECT_EQ(response->mime_type, "text/html; charset=utf-8");
  }

  // Other keys of a table, reusing the start page's stored stream.
  const app::EmbeddedAsset* page = assets.find("/index.html");
  ASSERT_TRUE(page);
  const app::EmbeddedAsset entries[] = {{"/docs.html", page->stored},
                                   {"/guide/index.html", page->stored},
                                   {"/index.html", page->stored},
                                   {"/notes file", page->stored}};
  const app::AssetSource table(app::EmbeddedAssetTable{entries, {}, {}});
  struct Case {
    const char* path;
    const char* key;
  };
  for (const auto& [path, key] : {Case{"/docs", "/docs.html"}, Case{"/guide/", "/guide/index.html"},
                                  Case{"/notes%20file", "/notes file"}, Case{"/guide/other", "/index.html"}}) {
    auto response = serve_frontend_request(table, path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->key, key) << path;
  }
  EXPECT_EQ(serve_frontend_request(table, "/notes%20file")->mime_type, "text/html; charset=utf-8");

  const app::EmbeddedAsset without_start_page[] = {{"/docs.html", page->stored}};
  EXPECT_FALSE(serve_frontend_request(app::AssetSource(app::EmbeddedAssetTable{without_start_page, {}, {}}), "/x"));
}

TEST(FrontendProtocol, MediaTypesFollowTheExtension) {
  struct Case {
    const char* key;
    const char* content;
    const char* type;
  };
  for (const auto& [key, content, type] :
       {Case{"/assets/index-Q2xv8TmA.js", "", "text/javascript; charset=utf-8"},
        Case{"/assets/index.CSS", "", "text/css; charset=utf-8"}, Case{"/logo.svg", "", "image/svg+xml"},
        Case{"/branding/app-icon.png", "", "image/png"}, Case{"/.DS_Store", "\x00\x01", "application/octet-stream"},
        Case{"/page", "  <!DOCTYPE html><html>", "text/html; charset=utf-8"}}) {
    EXPECT_EQ(frontend_mime_type(key, content), type) << key;
  }
}

}  // namespace
}  // namespace vantor::shell
