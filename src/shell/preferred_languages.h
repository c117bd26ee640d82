// src/shell/preferred_languages.h
//
// The languages the user's system asks for, as the web view's language tags. WebKit
// derives the page's `navigator.language` from the C library's locale, which falls back
// to "C" (and so to English) when the user's locale is set but not generated on this
// machine; the window hands it the languages the environment names instead.
#pragma once

#include <string>
#include <vector>

namespace vantor::shell {

// The language tags for locale names in the order the user prefers them, as the
// environment gives them ("zh_CN.UTF-8", "zh_CN", "zh", "C"): the codeset and modifier
// dropped, "_" made "-" ("zh-CN"), each tag once, and "C" and "POSIX" skipped, since they
// name no language. Empty when nothing names one.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

}  // namespace vantor::shell
