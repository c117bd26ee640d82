#include <gtest/gtest.h>

#include "http_utils/web_url.h"

namespace vantor::http_utils {
namespace {

TEST(WebUrlParse, AbsoluteAddressesAreWrittenInNormalForm) {
  struct Case {
    std::string_view input, href;
  };
  for (const Case& c : {
           Case{"HTTP://Example.COM", "http://example.com/"},
           Case{"  https://example.com:443/a/./b/../c?q=a b#f g \n", "https://example.com/a/c?q=a%20b#f%20g"},
           Case{"http://example.com:8080", "http://example.com:8080/"},
           Case{"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
           Case{"http:example.com/x", "http://example.com/x"},
           Case{"http://ex\tam\nple.com/", "http://example.com/"},
           Case{"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
           Case{"http://example.com/%2e%2E/a/..", "http://example.com/"},
           Case{"http://example.com/ü'", "http://example.com/%C3%BC'"},
           Case{"http://example.com/?a='b'", "http://example.com/?a=%27b%27"},
           Case{"http://0x7f.1/", "http://127.0.0.1/"},
           Case{"http://2130706433/", "http://127.0.0.1/"},
           Case{"http://0177.0.0.1./", "http://127.0.0.1/"},
           Case{"http://[0:0:0:0:0:FFFF:7F00:1]/", "http://[::ffff:7f00:1]/"},
           Case{"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
           Case{"http://b%C3%BCcher.example/", "http://xn--bcher-kva.example/"},
           Case{"http://Bücher.example/", "http://xn--bcher-kva.example/"},
           Case{"http://例子。测试/", "http://xn--fsqu00a.xn--0zwm56d/"},
           Case{"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
           Case{"file:///etc/passwd", "file:///etc/passwd"},
       }) {
    auto parsed = parse_web_url(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), c.href) << c.input;
  }
}

TEST(WebUrlParse, FaultsAreDescribed) {
  struct Case {
    std::string_view input, error;
  };
  for (const Case& c : {Case{"example.com/page", "relative URL without a base"}, Case{"", "relative URL without a base"},
                        Case{"http://", "empty host"}, Case{"http://a:b/", "invalid port number"},
                        Case{"http://a:65536/", "invalid port number"}, Case{"http://1.2.3.256/", "invalid IPv4 address"},
                        Case{"http://09/", "invalid IPv4 address"}, Case{"http://[::1/", "invalid IPv6 address"},
                        Case{"http://[1.2.3.4]/", "invalid IPv6 address"}, Case{"http://a b/", "invalid domain character"},
                        Case{"http://a%2fb/", "invalid domain character"}}) {
    auto parsed = parse_web_url(c.input);
    ASSERT_FALSE(parsed) << c.input << " gave " << parsed->href();
    EXPECT_EQ(parsed.error().message(), c.error) << c.input;
  }
}

TEST(WebUrlParse, ReferencesResolveAgainstABase) {
  auto base = parse_web_url("https://site.example:8443/dir/page.html?x=1#top");
  ASSERT_TRUE(base);
  struct Case {
    std::string_view input, href;
  };
  for (const Case& c : {
           Case{"/root", "https://site.example:8443/root"},
           Case{"other", "https://site.example:8443/dir/other"},
           Case{"../up/./x", "https://site.example:8443/up/x"},
           Case{"?y=2", "https://site.example:8443/dir/page.html?y=2"},
           Case{"#frag", "https://site.example:8443/dir/page.html?x=1#frag"},
           Case{"", "https://site.example:8443/dir/page.html?x=1"},
           Case{"//cdn.example/a", "https://cdn.example/a"},
           Case{"\\\\cdn.example\\a", "https://cdn.example/a"},
           Case{"https:sibling", "https://site.example:8443/dir/sibling"},
           Case{"http://other.example", "http://other.example/"},
       }) {
    auto parsed = parse_web_url(c.input, &*base);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), c.href) << c.input;
  }
  auto opaque = parse_web_url("mailto:a@b.c");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(parse_web_url("x", &*opaque).error().message(), "relative URL with a cannot-be-a-base base");
}

}  // namespace
}  // namespace vantor::http_utils
