#include "http_utils/checked_download.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vantor::http_utils {
namespace checked_download_test {

// What ffmpeg would follow to other files or addresses, however it is dressed up, and
// media that merely contains the letters.
TEST(MediaHeadIsPlaylist, ListsAreFoundBehindMarksBlanksAndTagsMediaIsNot) {
  // A 20-byte ID3v2 tag (a 10-byte header and a 10-byte body) in front of `rest`.
  const auto behind_id3 = [](std::string_view rest) {
    std::string tagged("ID3\x04\0\0\0\0\0\x0a", 10);
    tagged.resize(20, '\0');
    tagged.append(rest);
    return tagged;
  };
  struct Case {
    std::string name;
    std::string head;
    bool playlist;
  };
  const Case cases[] = {
      {"HLS", "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n", true},
      {"HLS after a byte-order mark", "\xEF\xBB\xBF#EXTM3U\n", true},
      {"HLS after blank lines", "\r\n  \n#EXTM3U\n", true},
      {"HLS behind an ID3 tag", behind_id3("#EXTM3U\n"), true},
      {"a concat script", "ffconcat version 1.0\nfile '/etc/passwd'\n", true},
      {"a DASH manifest", "<?xml version=\"1.0\"?>\n<mpd xmlns=\"urn:mpeg:dash:schema:mpd:2011\">", true},
      {"MP4", std::string("\0\0\0\x18" "ftypmp42", 12) + "<MPD", false},
      {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), false},
      {"MP3 behind an ID3 tag", behind_id3(std::string_view("\xFF\xFB\x90\x00", 4)), false},
      {"text naming the marker later", "see #EXTM3U", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(media_head_is_playlist(c.head), c.playlist) << c.name;
}

}  // namespace checked_download_test
}  // namespace vantor::http_utils
