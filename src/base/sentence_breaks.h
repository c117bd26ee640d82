#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vantor {

// Where the sentences of a UTF-8 text end, by the Unicode sentence rules with the known
// abbreviations of the language: a full stop inside a number ("3.5"), an address
// ("127.0.0.1/a.b") or after an abbreviation ("e.g.", "Mr.") ends nothing, while "。",
// "！", "？", a full stop before the next sentence and a line end do. A sentence keeps the
// closing quotes and the white space after its mark, so the next one begins with its
// first word.
//
// `ends` receives each sentence's past-the-end byte offset, ascending; the last is the
// text's size, and an empty text has none. Its room is kept from one call to the next.
// `language` is a language tag ("en", "zh-CN"; empty for unknown): it picks the list of
// abbreviations, English for text in Chinese, Japanese or Korean, whose Latin
// abbreviations are English ones. Invalid UTF-8 is read as replacement characters. Should
// the rules be unavailable, the whole text is one sentence.
void sentence_ends(std::string_view text, std::string_view language, std::vector<std::size_t>& ends);

}  // namespace vantor
