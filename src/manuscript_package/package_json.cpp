#include "manuscript_package/package_json.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace vantor::manuscript_package::json_values {

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* member = json_member(&object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

Json copy_member_or(const Json& object, std::string_view key, Json fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  return *found;
}

const Json* at_pointer(const Json& value, std::string_view pointer) {
  const Json* current = &value;
  if (pointer.empty()) return current;
  if (pointer.front() != '/') return nullptr;
  std::size_t start = 1;
  while (true) {
    const std::size_t end = std::min(pointer.find('/', start), pointer.size());
    std::string token;
    for (std::size_t i = start; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token.push_back(pointer[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        token.push_back(pointer[i]);
      }
    }
    if (current->is_object()) {
      auto found = current->find(token);
      if (found == current->end()) return nullptr;
      current = &*found;
    } else if (current->is_array()) {
      if (token.empty() || token.size() > 18 || token.find_first_not_of("0123456789") != std::string::npos ||
          (token.size() > 1 && token.front() == '0')) {
        return nullptr;
      }
      const std::size_t index = std::stoull(token);
      if (index >= current->size()) return nullptr;
      current = &(*current)[index];
    } else {
      return nullptr;
    }
    if (end >= pointer.size()) return current;
    start = end + 1;
  }
}

const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json kNull;
  const Json* member = json_member(&object, key);
  return member != nullptr ? *member : kNull;
}

SortedObjectBuilder::SortedObjectBuilder() : object_(Json::object()) {}

SortedObjectBuilder& SortedObjectBuilder::add(std::string key, Json value) {
  auto& map = object_.get_ref<Json::object_t&>();
  map.insert_or_assign(map.end(), std::move(key), std::move(value));
  return *this;
}

const Json* array_member(const Json& object, std::string_view key) {
  const Json* member = json_member(&object, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

}  // namespace vantor::manuscript_package::json_values
