#include "store/action_key.h"

namespace vantor::store {

std::string ascii_alnum_lower(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  // Every byte of a UTF-8 character outside ASCII is 0x80 or above, so looking at the
  // bytes alone drops exactly those characters.
  for (char byte : name) {
    if (byte >= 'A' && byte <= 'Z') {
      key.push_back(static_cast<char>(byte - 'A' + 'a'));
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      key.push_back(byte);
    }
  }
  return key;
}

}  // namespace vantor::store
