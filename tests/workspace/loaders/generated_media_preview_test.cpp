#include "workspace/loaders/generated_media_preview.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::workspace::loaders {
namespace {

using workspace::loaders::GeneratedMediaPreview;
using workspace::loaders::media_preview_matches_kind;

TEST(MediaPreviewMatchesKind, LooksForTheKindsExtensionsAnywhere) {
  struct Case {
    const char* text;
    const char* kind;
    bool matches;
  };
  for (const auto& [text, kind, matches] : {
           Case{" /a/B.PNG ", "image", true},
           Case{"https://h/x.webp?sig=1", "image", true},
           Case{"https://h/x.jpeg.download", "image", true},
           Case{"a.mov", "image", false},
           Case{"clip.MKV", "video", true},
           Case{"clip.m4v", "video", true},
           Case{"a.png", "audio", false},
           Case{"   ", "image", false},
           Case{"png", "image", false},
       }) {
    EXPECT_EQ(media_preview_matches_kind(text, kind), matches) << text << " " << kind;
  }
}

TEST(GeneratedMediaPreviewFromAsset, TakesTheFirstUsableAddressAndName) {
  struct Case {
    Json asset;
    const char* kind;
    std::optional<GeneratedMediaPreview> preview;
  };
  for (const auto& [asset, kind, preview] : {
           Case{{{"previewUrl", " file:///x/a.png "}, {"id", " img-1 "}}, "image",
                GeneratedMediaPreview{"img-1", "file:///x/a.png"}},
           Case{{{"previewUrl", "/tmp/my pic.png"}, {"assetId", "a2"}}, "image",
                GeneratedMediaPreview{"a2", "file:///tmp/my%20pic.png"}},
           Case{{{"preview_url", "https://cdn/x.png?s=1"}}, "image",
                GeneratedMediaPreview{"https://cdn/x.png?s=1", "https://cdn/x.png?s=1"}},
           Case{{{"previewUrl", "media/x.png"}, {"relativePath", "media/x.png"}}, "image",
                GeneratedMediaPreview{"media/x.png", "media/x.png"}},
           // The preview names a video: the absolute path is tried instead.
           Case{{{"previewUrl", "/tmp/x.mp4"}, {"absolutePath", "/tmp/x.png"}}, "image",
                GeneratedMediaPreview{"/tmp/x.png", "file:///tmp/x.png"}},
           Case{{{"previewUrl", 5}, {"absolute_path", "/v/clip.mp4"}}, "video",
                GeneratedMediaPreview{"file:///v/clip.mp4", "file:///v/clip.mp4"}},
           // "previewUrl" present but null hides "preview_url".
           Case{{{"previewUrl", nullptr}, {"preview_url", "/tmp/a.png"}}, "image", std::nullopt},
           // The first name key present decides; a blank one gives the address.
           Case{{{"previewUrl", "/tmp/a.png"}, {"id", "  "}, {"assetId", "a"}}, "image",
                GeneratedMediaPreview{"file:///tmp/a.png", "file:///tmp/a.png"}},
           Case{{{"absolutePath", "/tmp/a.txt"}}, "image", std::nullopt},
           Case{Json::array({"/tmp/a.png"}), "image", std::nullopt},
       }) {
    EXPECT_EQ(generated_media_preview_from_asset(asset, kind), preview) << asset.dump();
  }
}

}  // namespace
}  // namespace vantor::workspace::loaders
