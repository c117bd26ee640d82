// src/document_parse/text_encoding.cpp
#include "document_parse/text_encoding.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include <utf8proc.h>

#include "base/text_helpers.h"

namespace vantor::document_parse {

namespace {

constexpr std::string_view kUnreadableText =
    "无法识别这个文本文件的编码：它既不是 UTF-8、UTF-16，也不是 GBK、GB18030 等能读出的文字编码，"
    "可能已损坏或并非文本文件";

// The detector needs no more than this to name an encoding; the rest of a large file
// only costs time.
constexpr std::size_t kDetectorSample = 1u << 20;

struct ByteOrderMark {
  std::string_view bytes;
  const char* encoding;
};

// Longest first: the UTF-32LE mark begins with the UTF-16LE one.
constexpr std::array<ByteOrderMark, 6> kByteOrderMarks = {{
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
    {std::string_view("\x84\x31\x95\x33", 4), "GB18030"},
    {std::string_view("\xEF\xBB\xBF", 3), "UTF-8"},
    {std::string_view("\xFF\xFE", 2), "UTF-16LE"},
    {std::string_view("\xFE\xFF", 2), "UTF-16BE"},
}};

// `bytes` in `encoding` as UTF-8; nothing when a byte sequence is not of that encoding.
// With `cut_short`, a sequence left incomplete at the end is dropped.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* encoding, bool cut_short) {
  iconv_t raw = ::iconv_open("UTF-8", encoding);
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, int (*)(iconv_t)> converter(raw, &::iconv_close);
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t written = 0;
  for (;;) {
    char* out_at = out.data() + written;
    std::size_t out_left = out.size() - written;
    const std::size_t done = ::iconv(raw, in_left > 0 ? &in : nullptr, &in_left, &out_at, &out_left);
    written = out.size() - out_left;
    if (done != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (errno == EINVAL && cut_short) break;
    return std::nullopt;  // EILSEQ, or a sequence cut at the end of the whole file
  }
  out.resize(written);
  return out;
}

// Whether decoded text reads as text rather than as a binary file's bytes taken for
// characters: no NUL and hardly any other control character.
bool reads_as_text(std::string_view text) {
  std::size_t characters = 0, controls = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code_point = -1;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                         static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
    if (length <= 0) return false;
    pos += static_cast<std::size_t>(length);
    ++characters;
    if (code_point == 0) return false;
    const bool layout = code_point == '\t' || code_point == '\n' || code_point == '\r' || code_point == '\f' ||
                        code_point == '\v';
    if ((code_point < 0x20 && !layout) || (code_point >= 0x7F && code_point <= 0x9F)) ++controls;
  }
  return controls * 100 <= characters;
}

std::optional<std::string> convert_readable(std::string_view bytes, const char* encoding, bool cut_short) {
  auto text = convert_to_utf8(bytes, encoding, cut_short);
  if (!text || !reads_as_text(*text)) return std::nullopt;
  return text;
}

// The share of a text's characters that are the everyday ones of its writing: ASCII
// (printable, tab, line breaks), Latin, Greek and Cyrillic letters, CJK punctuation,
// kana, ideographs, Hangul syllables and full-width forms. UTF-16 read in the wrong
// byte order gives mostly other characters.
double everyday_share(std::string_view text) {
  std::size_t characters = 0, everyday = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t c = -1;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                         static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
    if (length <= 0) return 0;
    pos += static_cast<std::size_t>(length);
    ++characters;
    const bool ascii = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
    if (ascii || (c >= 0xA0 && c <= 0x24F) || (c >= 0x370 && c <= 0x4FF) || (c >= 0x2000 && c <= 0x206F) ||
        (c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xFF00 && c <= 0xFFEF)) {
      ++everyday;
    }
  }
  return characters == 0 ? 0 : static_cast<double>(everyday) / static_cast<double>(characters);
}

// UTF-16 without a mark. In text with much ASCII the zero bytes tell the order: they
// stand at odd offsets in little-endian order and at even ones in big-endian order.
// Otherwise the order whose reading is everyday text is taken. Only text with zero bytes
// is looked at: no legacy multi-byte encoding has them.
std::optional<DecodedText> utf16_without_mark(std::string_view bytes, bool cut_short) {
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
  }
  auto little = convert_readable(bytes, "UTF-16LE", cut_short);
  auto big = convert_readable(bytes, "UTF-16BE", cut_short);
  if (little && odd > 0 && odd >= 4 * even) return DecodedText{std::move(*little), "UTF-16LE"};
  if (big && even > 0 && even >= 4 * odd) return DecodedText{std::move(*big), "UTF-16BE"};
  const double little_share = little ? everyday_share(*little) : 0;
  const double big_share = big ? everyday_share(*big) : 0;
  constexpr double kEverydayText = 0.9;
  if (little && little_share >= kEverydayText && little_share >= big_share) {
    return DecodedText{std::move(*little), "UTF-16LE"};
  }
  if (big && big_share >= kEverydayText) return DecodedText{std::move(*big), "UTF-16BE"};
  return std::nullopt;
}

// The encoding the detector names; empty when it names none.
std::string detected_encoding(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(),
                                                                                     &uchardet_delete);
  if (!detector) return {};
  const std::string_view sample = bytes.substr(0, kDetectorSample);
  if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return {};
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name ? std::string(name) : std::string();
}

// The detector tells multi-byte encodings apart by their own byte patterns, which it
// reads well; what it names for a short text with no such pattern is a single-byte
// encoding, often wrongly for a few lines of Chinese.
bool is_multibyte_encoding(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kMultibyte = {
      "BIG5", "EUC-JP", "EUC-KR", "EUC-TW", "GB18030", "SHIFT_JIS", "UHC", "CP949", "CP932", "UTF-16", "UTF-32"};
  return std::find(kMultibyte.begin(), kMultibyte.end(), name) != kMultibyte.end();
}

// Whether nine in ten of the double-byte characters of a GB18030 reading are GB2312's
// hanzi or punctuation, which is what the everyday Chinese of an older editor's files
// consists of (the bytes of text in single-byte encodings seldom pair up that way).
bool mostly_common_chinese(std::string_view bytes) {
  std::size_t common = 0, other = 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < bytes.size();) {
    if (at(i) < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 >= bytes.size()) break;
    const unsigned char lead = at(i), trail = at(i + 1);
    if (trail >= 0x30 && trail <= 0x39) {  // a four-byte sequence
      ++other;
      i += 4;
      continue;
    }
    const bool common_row = (lead >= 0xA1 && lead <= 0xA9) || (lead >= 0xB0 && lead <= 0xF7);
    ++(common_row && trail >= 0xA1 && trail <= 0xFE ? common : other);
    i += 2;
  }
  return common > 0 && common * 10 >= (common + other) * 9;
}

}  // namespace

Result<DecodedText> decode_text_bytes(std::string_view bytes, bool cut_short) {
  for (const auto& mark : kByteOrderMarks) {
    if (!bytes.starts_with(mark.bytes)) continue;
    const std::string_view body = bytes.substr(mark.bytes.size());
    // A mark is what the file says of itself: a body that is not in that encoding is not
    // read as another one.
    auto text = convert_to_utf8(body, mark.encoding, cut_short);
    if (!text) {
      return fail(ErrorKind::unsupported,
                  "文件开头标明它是 " + std::string(mark.encoding) + " 编码，但其中有不符合这种编码的字节，无法读取");
    }
    return DecodedText{std::move(*text), mark.encoding};
  }
  const bool has_zero_bytes = bytes.find('\0') != std::string_view::npos;
  const std::string_view whole_utf8 = cut_short ? bytes.substr(0, complete_utf8_length(bytes)) : bytes;
  const bool utf8 = is_valid_utf8(whole_utf8);
  if (utf8 && !has_zero_bytes) return DecodedText{std::string(whole_utf8), "UTF-8"};
  if (has_zero_bytes) {
    if (auto text = utf16_without_mark(bytes, cut_short)) return std::move(*text);
    // Valid UTF-8 with NUL characters in it, and no UTF-16, is read as it is.
    if (utf8) return DecodedText{std::string(whole_utf8), "UTF-8"};
  }

  std::string detected = detected_encoding(bytes);
  if (detected == "ASCII" || detected == "UTF-8") detected.clear();  // it is neither
  if (!detected.empty() && is_multibyte_encoding(detected)) {
    if (auto text = convert_readable(bytes, detected.c_str(), cut_short)) {
      return DecodedText{std::move(*text), detected};
    }
  }
  auto chinese = convert_readable(bytes, "GB18030", cut_short);
  if (chinese && mostly_common_chinese(bytes)) return DecodedText{std::move(*chinese), "GB18030"};
  if (!detected.empty() && !is_multibyte_encoding(detected)) {
    if (auto text = convert_readable(bytes, detected.c_str(), cut_short)) {
      return DecodedText{std::move(*text), detected};
    }
  }
  if (chinese) return DecodedText{std::move(*chinese), "GB18030"};
  return fail(ErrorKind::unsupported, std::string(kUnreadableText));
}

std::size_t complete_utf8_length(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return need > back ? size - back : size;
  }
  return size;
}

}  // namespace vantor::document_parse
