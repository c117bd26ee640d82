/*
 * Turns folder items into the JSON entries of a listing and sorts such entries by name. File names
 * may hold bytes that are not UTF-8, so names and paths are repaired before they enter the JSON.
 * The sort reads the name back from the JSON and so orders the repaired text, not the raw bytes.
 */
#include "store/directory_listing.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vantor::store {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Valid UTF-8 passes unchanged; each maximal ill-formed part becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead == 0xE0) {
      needed = 2;
      // A lower second byte would be an overlong form of a code point below U+0800.
      low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      needed = 2;
    } else if (lead == 0xED) {
      needed = 2;
      // A higher second byte would encode a surrogate, U+D800 to U+DFFF.
      high = 0x9F;
    } else if (lead == 0xF0) {
      needed = 3;
      // A lower second byte would be an overlong form of a code point below U+10000.
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      needed = 3;
    } else if (lead == 0xF4) {
      needed = 3;
      // A higher second byte would pass U+10FFFF, the last code point.
      high = 0x8F;
    } else {
      // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upward can start no sequence, so each is
      // replaced alone.
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    std::size_t taken = 0;
    while (taken < needed && end < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[end]);
      const unsigned char min = taken == 0 ? low : 0x80;
      const unsigned char max = taken == 0 ? high : 0xBF;
      // The byte that does not fit is left unread and becomes the next lead: E2 82 41 gives one
      // U+FFFD and then "A".
      if (next < min || next > max) break;
      ++end;
      ++taken;
    }
    if (taken == needed) {
      out.append(bytes.substr(i, end - i));
    } else {
      out.append(kReplacement);
    }
    i = end;
  }
  return out;
}

// The view points into the entry's own string, so it is valid only while that entry stays
// unchanged.
std::string_view name_key(const Json& entry) {
  if (!entry.is_object()) return {};
  auto found = entry.find("name");
  if (found == entry.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

}  // namespace

Json directory_entry_value(const std::filesystem::directory_entry& item) {
  std::error_code error;
  // The overload with an error code reports a failed lookup instead of throwing, so one unreadable
  // item does not end the listing.
  const bool is_folder = std::filesystem::is_directory(item.path(), error);
  return Json{{"name", utf8_lossy(item.path().filename().native())},
              {"path", utf8_lossy(item.path().native())},
              {"kind", is_folder && !error ? "dir" : "file"}};
}

void sort_directory_entries_by_name(std::vector<Json>& entries) {
  // std::string_view compares through char_traits<char>, which orders bytes as
  // unsigned values: byte order of UTF-8 is code point order.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& left, const Json& right) {
    return name_key(left) < name_key(right);
  });
}

}  // namespace vantor::store
