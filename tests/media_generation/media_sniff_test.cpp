#include "media_generation/media_sniff.h"

#include <gtest/gtest.h>

namespace vantor::media_generation {
namespace {

using namespace std::string_literals;

TEST(MediaSniff, KnownMediaAreNamedByTheirBytes) {
  struct Case {
    std::string head;
    std::string_view mime;
    std::string_view extension;
  };
  for (const Case& c : {
           Case{std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png", "png"},
           Case{"\xFF\xD8\xFF\xE1 exif"s, "image/jpeg", "jpg"},
           Case{"GIF89a...."s, "image/gif", "gif"},
           Case{"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp", "webp"},
           Case{"RIFF\x10\0\0\0WAVEfmt "s, "audio/wav", "wav"},
           Case{"ID3\x04\0\0\0\0\0\0"s, "audio/mpeg", "mp3"},
           Case{"\xFF\xFB\x90\x64 frame"s, "audio/mpeg", "mp3"},
           Case{"\xFF\xF1\x50\x80 adts"s, "audio/aac", "aac"},
           Case{"OggS\0\x02"s, "audio/ogg", "ogg"},
           Case{"fLaC\0\0\0\x22"s, "audio/flac", "flac"},
           Case{std::string("\0\0\0\x20" "ftypM4A \0\0\0\0", 16), "audio/mp4", "m4a"},
           Case{std::string("\0\0\0\x18" "ftypmp42\0\0\0\0", 16), "video/mp4", "mp4"},
           Case{"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm", "webm"},
       }) {
    auto sniffed = sniff_media_bytes(c.head);
    ASSERT_TRUE(sniffed) << c.mime;
    EXPECT_EQ(sniffed->mime_type, c.mime);
    EXPECT_EQ(sniffed->extension, c.extension);
  }
}

TEST(MediaSniff, PagesTextsAndStillBoxesAreNoMedia) {
  for (const std::string& head : {std::string(), std::string("<!DOCTYPE html><html>"), std::string("{\"error\":1}"),
                                 std::string("\xFF\xFF\xFF\xFF", 4), std::string("\0\0\0\x1c" "ftypavif", 12),
                                 std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska")}) {
    EXPECT_FALSE(sniff_media_bytes(head)) << head;
  }
  auto page = require_media_bytes("  <html><body>Sign in</body></html>", SniffedKind::image, "the answer");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(),
            "the answer is not image data (an HTML or XML page beginning \"<html><body>Sign in</body></html>\")");
  auto speech = require_media_bytes("ID3\x04"s, SniffedKind::image, "the answer");
  ASSERT_FALSE(speech);
  EXPECT_EQ(speech.error().message(), "the answer is not image data (audio audio/mpeg)");
  // A WebM or MP4 answer to a speech request holds sound.
  const std::string webm_head = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s;
  auto webm = require_media_bytes(webm_head, SniffedKind::audio, "speech");
  ASSERT_TRUE(webm);
  EXPECT_EQ(webm->mime_type, "audio/webm");
}

}  // namespace
}  // namespace vantor::media_generation
