/*
 * Feeds XML text to an XmlStreamReader and checks what its callbacks report. One helper flattens
 * the callbacks into strings, so documents cut at different places can be compared as plain lists;
 * another test covers the two ways feed() can return false.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_parse/xml_stream.h"

namespace vantor::document_parse {
namespace {

// The events of a document fed in pieces of `piece` bytes, as one line each.
std::vector<std::string> events_of(std::string_view xml, std::size_t piece) {
  std::vector<std::string> events;
  XmlHandlers handlers;
  handlers.start = [&](std::string_view name, const std::vector<XmlAttribute>& attributes) {
    std::string line = "<" + std::string(name);
    for (const auto& attribute : attributes) line += " " + attribute.name + "=" + attribute.value;
    events.push_back(line);
    return true;
  };
  handlers.end = [&](std::string_view name) {
    events.push_back("/" + std::string(name));
    return true;
  };
  handlers.text = [&](std::string_view text) {
    // Text calls in a row join into one entry, marked by a leading quote, so the list does not
    // depend on how many calls deliver a run of text.
    if (!events.empty() && events.back().starts_with("'")) events.back() += std::string(text);
    else events.push_back("'" + std::string(text));
    return true;
  };
  XmlStreamReader reader(std::move(handlers));
  for (std::size_t at = 0; at < xml.size(); at += piece) EXPECT_TRUE(reader.feed(xml.substr(at, piece)));
  EXPECT_TRUE(reader.finish());
  return events;
}

// Every piece size gives the same events, whatever markup a piece boundary cuts.
TEST(XmlStreamReader, ReadsMarkupCutAnywhere) {
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]><!-- a -- comment -->"
      "<w:t a=\"1 &gt; 0\" b='x\"y'>Tom &amp; Jerry &#x4E2D;&#25991; &e; & a;b &#0;</w:t>"
      "<br/><![CDATA[<raw> ]] ]]]>tail";
  // The byte order mark comes through as text, the undeclared-to-the-reader &e; stays as written,
  // and &#0; becomes U+FFFD. CDATA content joins the text after it.
  const std::vector<std::string> expected = {"'\xEF\xBB\xBF", "<w:t a=1 > 0 b=x\"y",
                                             "'Tom & Jerry 中文 &e; & a;b \xEF\xBF\xBD",
                                             "/w:t", "<br", "/br", "'<raw> ]] ]tail"};
  for (std::size_t piece : {1u, 2u, 3u, 7u, 1000u}) EXPECT_EQ(events_of(xml, piece), expected) << piece;
}

TEST(XmlStreamReader, StopsWhenAHandlerSaysSoOrATagNeverEnds) {
  int texts = 0;
  XmlHandlers handlers;
  // Returning false on the second text stops the reader: "three" is not reported, yet failed()
  // stays false.
  handlers.text = [&](std::string_view) { return ++texts < 2; };
  XmlStreamReader reader(handlers);
  EXPECT_TRUE(reader.feed("<a>one</a>"));
  EXPECT_FALSE(reader.feed("<a>two</a><a>three</a>"));
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(texts, 2);

  XmlStreamReader endless(XmlHandlers{});
  // The six opening characters push this unclosed tag past kMaxTagBytes.
  const std::string open = "<a b=\"" + std::string(XmlStreamReader::kMaxTagBytes, 'x');
  EXPECT_FALSE(endless.feed(open));
  EXPECT_TRUE(endless.failed());
}

}  // namespace
}  // namespace vantor::document_parse
