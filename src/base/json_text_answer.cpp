#include "base/json_text_answer.h"

#include <algorithm>

#include "base/json_text.h"

namespace vantor {

WrittenJson::WrittenJson(Json written_value) : value(std::move(written_value)) { append_json_text(text, value); }

JsonAnswer::JsonAnswer(Json object, std::vector<WrittenMember> written)
    : JsonAnswer(std::move(object), std::move(written), {}) {}

JsonAnswer::JsonAnswer(Json object, std::vector<WrittenMember> written, std::vector<TextMember> text)
    : value_(std::move(object)) {
  if (!value_.is_object()) return;
  std::vector<Member> members;
  members.reserve(written.size() + text.size());
  for (WrittenMember& member : written) {
    if (member.second != nullptr) members.push_back(Member{std::move(member.first), std::move(member.second), {}});
  }
  for (TextMember& member : text) members.push_back(Member{std::move(member.key), nullptr, std::move(member.pieces)});
  std::ranges::stable_sort(members, {}, &Member::key);
  // Of two members with one key, the last given stands, as with assignment.
  for (std::size_t i = members.size(); i-- > 1;) {
    if (members[i - 1].key == members[i].key) members.erase(members.begin() + static_cast<std::ptrdiff_t>(i - 1));
  }
  for (const Member& member : members) value_.erase(member.key);
  members_ = std::move(members);
}

JsonAnswer JsonAnswer::from_text(std::string text) {
  JsonAnswer answer;
  answer.whole_text_ = std::make_shared<const std::string>(std::move(text));
  return answer;
}

const Json& JsonAnswer::value() const {
  if (whole_text_ != nullptr) {
    value_ = Json::parse(*whole_text_);
    whole_text_.reset();
  }
  for (const Member& member : members_) {
    if (member.written != nullptr) {
      value_[member.key] = member.written->value;
      continue;
    }
    std::string text;
    for (const auto& piece : member.pieces) text += *piece;
    value_[member.key] = Json::parse(text);
  }
  members_.clear();
  return value_;
}

Json JsonAnswer::into_value() && {
  value();
  return std::move(value_);
}

void JsonAnswer::append_text(std::string& out) const {
  if (whole_text_ != nullptr) {
    out += *whole_text_;
    return;
  }
  if (members_.empty()) {
    append_json_text(out, value_);
    return;
  }
  // Both lists are in key order (the object's keys as a sorted map keeps them), so the
  // members are merged as the whole object would list them.
  const auto& plain = value_.get_ref<const Json::object_t&>();
  // Room for the written members at once: they can be megabytes each (a saved text),
  // and growing the line for each in turn would copy what came before every time.
  std::size_t room = out.size() + 2 + plain.size() * 32;
  for (const Member& member : members_) {
    room += member.key.size() + 4;
    if (member.written != nullptr) room += member.written->text.size();
    for (const auto& piece : member.pieces) room += piece->size();
  }
  out.reserve(room);
  auto next_plain = plain.begin();
  auto next_written = members_.begin();
  out.push_back('{');
  bool first = true;
  while (next_plain != plain.end() || next_written != members_.end()) {
    if (!first) out.push_back(',');
    first = false;
    if (next_written == members_.end() || (next_plain != plain.end() && next_plain->first < next_written->key)) {
      append_json_string(out, next_plain->first);
      out.push_back(':');
      append_json_text(out, next_plain->second);
      ++next_plain;
    } else {
      append_json_string(out, next_written->key);
      out.push_back(':');
      if (next_written->written != nullptr) {
        out += next_written->written->text;
      } else {
        for (const auto& piece : next_written->pieces) out += *piece;
      }
      ++next_written;
    }
  }
  out.push_back('}');
}

}  // namespace vantor
