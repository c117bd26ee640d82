#include "base/sentence_breaks.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/filteredbrk.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

namespace vantor {

namespace {

// The language whose abbreviations apply: the tag's first subtag, lower-cased.
std::string abbreviation_language(std::string_view language) {
  std::string primary;
  for (char c : language) {
    if (c == '-' || c == '_') break;
    primary.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
  }
  if (primary.empty() || primary == "zh" || primary == "ja" || primary == "ko") return "en";
  return primary;
}

// A sentence iterator with the language's abbreviations, or null when the rules cannot
// be loaded. Making one reads the rule data and takes far longer than breaking a block,
// so each thread keeps one per language.
icu::BreakIterator* sentence_iterator(const std::string& language) {
  thread_local std::map<std::string, std::unique_ptr<icu::BreakIterator>> iterators;
  auto found = iterators.find(language);
  if (found != iterators.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(language.c_str());
  std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createSentenceInstance(locale, status));
  if (U_FAILURE(status)) iterator.reset();
  if (iterator) {
    std::unique_ptr<icu::FilteredBreakIteratorBuilder> builder(
        icu::FilteredBreakIteratorBuilder::createInstance(locale, status));
    // Without its abbreviations the plain rules still hold.
    if (U_SUCCESS(status) && builder) {
      std::unique_ptr<icu::BreakIterator> filtered(builder->wrapIteratorWithFilter(iterator->clone(), status));
      if (U_SUCCESS(status) && filtered) iterator = std::move(filtered);
    }
  }
  return iterators.emplace(language, std::move(iterator)).first->second.get();
}

// Whether the text holds a character after which the sentence rules can end a sentence:
// a full stop or other sentence mark, a paragraph separator or a line end. Every other
// place is never an end by those rules, so a text without one is one sentence, found
// without the iterator, which takes many times longer to tell the same (a search cuts
// the texts of all its hits into sentences while it answers).
bool may_end_inside(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return true;
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(at)]);
    if (byte < 0x80) {
      if (byte == '.' || byte == '!' || byte == '?' || byte == '\n' || byte == '\r') return true;
      ++at;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(text.data(), at, length, c);
    // Invalid UTF-8 is read as a replacement character, which ends nothing.
    if (c < 0) continue;
    switch (u_getIntPropertyValue(c, UCHAR_SENTENCE_BREAK)) {
      case U_SB_ATERM:
      case U_SB_STERM:
      case U_SB_SEP:
      case U_SB_CR:
      case U_SB_LF: return true;
      default: break;
    }
  }
  return false;
}

}  // namespace

void sentence_ends(std::string_view text, std::string_view language, std::vector<std::size_t>& ends) {
  ends.clear();
  if (text.empty()) return;
  if (!may_end_inside(text)) {
    ends.push_back(text.size());
    return;
  }
  icu::BreakIterator* iterator = sentence_iterator(abbreviation_language(language));
  UErrorCode status = U_ZERO_ERROR;
  UText utext = UTEXT_INITIALIZER;
  // Read in place: the iterator's positions are then the text's byte offsets.
  utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
  if (iterator && U_SUCCESS(status)) iterator->setText(&utext, status);
  if (iterator && U_SUCCESS(status)) {
    iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
      ends.push_back(static_cast<std::size_t>(end));
    }
    // The iterator keeps no hold on the text past this call.
    UText empty = UTEXT_INITIALIZER;
    utext_openUTF8(&empty, "", 0, &status);
    iterator->setText(&empty, status);
    utext_close(&empty);
  }
  utext_close(&utext);
  if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
}

}  // namespace vantor
