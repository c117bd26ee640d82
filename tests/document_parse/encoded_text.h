/*
 * Converts UTF-8 test text with iconv, so that parsers can be fed files in other encodings.
 */
#pragma once

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

namespace vantor::document_parse::testing {

// `text` (UTF-8) written in `encoding`, as an older editor saves it.
inline std::string encoded(const std::string& text, const char* encoding) {
  iconv_t converter = ::iconv_open(encoding, "UTF-8");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << encoding;
  // EXPECT_NE does not leave the function, so an unusable converter must be stopped here.
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  // Four bytes per input byte plus 16 spare: 3 bytes get 28, and the unused tail is cut off below.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* at = out.data();
  std::size_t out_left = out.size();
  EXPECT_NE(::iconv(converter, &in, &in_left, &at, &out_left), static_cast<std::size_t>(-1)) << encoding;
  ::iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace vantor::document_parse::testing
