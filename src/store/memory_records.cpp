#include "store/memory_records.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <string_view>
#include <type_traits>

#include "base/json_cursor.h"
#include "base/siphash.h"
#include "record_io/codec.h"
#include "store/spilled_texts.h"

namespace vantor {

// In the array form the keys from "entities" to "confidence" may be left off the end of
// the array and take their missing-key values, so they are `defaulted` (an empty list
// or an empty optional); the keys after "createdAt" need their element.
VANTOR_RECORD(store::UserMemoryRecord, "UserMemoryRecord",
    required("id", &R::id), required("content", &R::content), required("type", &R::type),
    required("tags", &R::tags), defaulted("entities", &R::entities), defaulted("scope", &R::scope),
    defaulted("spaceId", &R::space_id), defaulted("projectId", &R::project_id),
    defaulted("sessionId", &R::session_id), defaulted("source", &R::source),
    defaulted("confidence", &R::confidence), required("createdAt", &R::created_at),
    optional("updatedAt", &R::updated_at), optional("lastAccessed", &R::last_accessed),
    optional("status", &R::status), optional("archivedAt", &R::archived_at),
    optional("archiveReason", &R::archive_reason), optional("originId", &R::origin_id),
    optional("canonicalKey", &R::canonical_key), optional("revision", &R::revision),
    optional("lastConflictAt", &R::last_conflict_at));

}  // namespace vantor

namespace vantor::store {

std::span<const std::string> CommonMemoryTexts::values() {
  // Never destroyed: records that point at them may still be freed by threads that end
  // after the exit's teardown has begun.
  static const auto* texts = new std::array<std::string, 9>{"active", "archived", "user", "project", "session", "space", "global",
                                                                  "default", "manual-delete"};
  return *texts;
}

std::span<const Json> CommonMemorySources::values() {
  static const auto* sources = new std::array<Json, 2>{Json{{"kind", "tool"}}, Json{{"kind", "legacy_import"}}};
  return *sources;
}

namespace {

constexpr unsigned kLengthBits = 24;
constexpr std::uint64_t kMostSpilledLength = (std::uint64_t{1} << kLengthBits) - 1;
constexpr std::uint64_t kMostSpilledOffset = (std::uint64_t{1} << (64 - 1 - kLengthBits)) - 1;
static_assert(sizeof(std::uintptr_t) == sizeof(std::uint64_t));

bool spilled(std::uintptr_t word) { return (word & 1) != 0; }

}  // namespace

CompactJson::CompactJson(const Json& value) { hold(dump_compact(value)); }

CompactJson::CompactJson(const CompactJson& other) {
  if (spilled(other.word_)) {
    word_ = other.word_;
  } else {
    hold(other.text());
  }
}

CompactJson& CompactJson::operator=(const CompactJson& other) {
  if (this == &other) return *this;
  if (spilled(other.word_)) {
    release();
    word_ = other.word_;
  } else {
    const std::string copied = other.text();
    release();
    hold(copied);
  }
  return *this;
}

CompactJson& CompactJson::operator=(CompactJson&& other) noexcept {
  if (this != &other) {
    release();
    word_ = other.word_;
    other.word_ = 0;
  }
  return *this;
}

CompactJson::~CompactJson() { release(); }

void CompactJson::release() {
  if (word_ != 0 && !spilled(word_)) delete[] reinterpret_cast<char*>(word_);
  word_ = 0;
}

void CompactJson::hold(std::string_view text) {
  word_ = 0;
  if (text.empty()) return;
  const std::size_t size = text.size();
  if (size <= kMostSpilledLength) {
    if (auto at = spill_text(text); at && *at <= kMostSpilledOffset) {
      word_ = static_cast<std::uintptr_t>((*at << (kLengthBits + 1)) | (std::uint64_t{size} << 1) | 1);
      return;
    }
  }
  // No file to hold it (or a text too long for a place): it stays in memory.
  auto* held = new char[sizeof(size) + size];
  std::memcpy(held, &size, sizeof(size));
  std::memcpy(held + sizeof(size), text.data(), size);
  word_ = reinterpret_cast<std::uintptr_t>(held);
}

std::string CompactJson::text() const {
  if (word_ == 0) return {};
  if (spilled(word_)) {
    const std::uint64_t word = word_;
    std::string read;
    if (!read_spilled_text(word >> (kLengthBits + 1), static_cast<std::size_t>((word >> 1) & kMostSpilledLength), read)) {
      std::cerr << "[Vantor memory] a memory history value could not be read back from its file\n";
      return {};
    }
    return read;
  }
  const auto* held = reinterpret_cast<const char*>(word_);
  std::size_t size = 0;
  std::memcpy(&size, held, sizeof(size));
  return {held + sizeof(size), size};
}

Json CompactJson::value() const {
  // The text was written from a value, so it reads back as that value; a held value
  // is never deeper than the reader that took it in allowed.
  JsonParseOptions options;
  options.max_depth = std::numeric_limits<std::size_t>::max();
  const std::string held = text();
  auto parsed = parse_json(held, options);
  return parsed ? std::move(*parsed) : Json();
}

namespace {

// The prefixes of the ids the program makes, and the texts every history entry shares:
// their places in these lists are part of the words held, so entries are only added.
constexpr std::array<std::string_view, 1> kIdPrefixes{"memory-"};
constexpr std::array<std::string_view, 4> kSharedIdTexts{"create", "update", "archive", "delete"};
constexpr std::uintptr_t kTagMask = 7;
constexpr std::uintptr_t kNumberedTag = 1;
constexpr std::uintptr_t kSharedTag = 3;
// A number of at most this many digits fits in the bits above the tag and prefix.
constexpr std::size_t kMostNumberDigits = 17;
static_assert(sizeof(MemoryIdText::Spelled) >= 7 + kMostNumberDigits);

// The number a text of decimal digits spells, when it spells it in one way only (no
// leading zero, not too long for the word).
std::optional<std::uint64_t> plain_number(std::string_view digits) {
  if (digits.empty() || digits.size() > kMostNumberDigits || (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

}  // namespace

void MemoryIdText::hold(std::string_view text) {
  word_ = 0;
  if (text.empty()) return;
  for (std::size_t i = 0; i < kSharedIdTexts.size(); ++i) {
    if (text == kSharedIdTexts[i]) {
      word_ = (i << 3) | kSharedTag;
      return;
    }
  }
  for (std::size_t i = 0; i < kIdPrefixes.size(); ++i) {
    if (!text.starts_with(kIdPrefixes[i])) continue;
    if (auto number = plain_number(text.substr(kIdPrefixes[i].size()))) {
      word_ = static_cast<std::uintptr_t>((*number << 6) | (i << 3) | kNumberedTag);
      return;
    }
    break;
  }
  const std::size_t size = text.size();
  auto* held = new char[sizeof(size) + size];
  std::memcpy(held, &size, sizeof(size));
  std::memcpy(held + sizeof(size), text.data(), size);
  word_ = reinterpret_cast<std::uintptr_t>(held);
}

void MemoryIdText::release() {
  if (word_ != 0 && (word_ & kTagMask) == 0) delete[] reinterpret_cast<char*>(word_);
  word_ = 0;
}

MemoryIdText::MemoryIdText(const MemoryIdText& other) {
  if ((other.word_ & kTagMask) == 0) {
    hold(other.str());
  } else {
    word_ = other.word_;
  }
}

MemoryIdText& MemoryIdText::operator=(const MemoryIdText& other) {
  if (this != &other) *this = MemoryIdText(other);
  return *this;
}

MemoryIdText& MemoryIdText::operator=(MemoryIdText&& other) noexcept {
  if (this != &other) {
    release();
    word_ = other.word_;
    other.word_ = 0;
  }
  return *this;
}

std::string_view MemoryIdText::view(Spelled& spelled) const {
  if (word_ == 0) return {};
  switch (word_ & kTagMask) {
    case kNumberedTag: {
      const std::string_view prefix = kIdPrefixes[(word_ >> 3) & 7];
      std::memcpy(spelled.data(), prefix.data(), prefix.size());
      char* const digits = spelled.data() + prefix.size();
      const auto [end, error] = std::to_chars(digits, spelled.data() + spelled.size(), static_cast<std::uint64_t>(word_) >> 6);
      return {spelled.data(), static_cast<std::size_t>(end - spelled.data())};
    }
    case kSharedTag:
      return kSharedIdTexts[word_ >> 3];
    default: {
      const auto* held = reinterpret_cast<const char*>(word_);
      std::size_t size = 0;
      std::memcpy(&size, held, sizeof(size));
      return {held + sizeof(size), size};
    }
  }
}

std::string MemoryIdText::str() const {
  Spelled spelled;
  return std::string(view(spelled));
}


}  // namespace vantor::store

namespace vantor {

template <>
struct record_io::Codec<store::MemoryIdText> {
  static bool read_text(JsonCursor& cursor, store::MemoryIdText& out) {
    std::string text;
    if (!Codec<std::string>::read_text(cursor, text)) return false;
    out = store::MemoryIdText(text);
    return true;
  }
  static bool read_value(Json&& value, store::MemoryIdText& out, std::string& error) {
    std::string text;
    if (!Codec<std::string>::read_value(std::move(value), text, error)) return false;
    out = store::MemoryIdText(text);
    return true;
  }
  static OrderedJson to_ordered(const store::MemoryIdText& value) { return value.str(); }
  static Json to_value(const store::MemoryIdText& value) { return value.str(); }
  static void write_text(TextOut& out, const store::MemoryIdText& value) { write_text_string(out, value.str()); }
};

template <>
struct record_io::Codec<store::CompactJson> {
  static bool read_text(JsonCursor& cursor, store::CompactJson& out) {
    Json value;
    if (!cursor.parse_value(value)) return false;
    out = store::CompactJson(value);
    return true;
  }
  static bool read_value(Json&& value, store::CompactJson& out, std::string&) {
    out = store::CompactJson(value);
    return true;
  }
  static OrderedJson to_ordered(const store::CompactJson& value) { return OrderedJson(value.value()); }
  static Json to_value(const store::CompactJson& value) { return value.value(); }
  // Compact, the held text is the value's own (dump_compact keeps keys sorted).
  static void write_text(TextOut& out, const store::CompactJson& value) {
    if (out.pretty()) {
      write_text_value(out, value.value());
      return;
    }
    const std::string held = value.text();
    if (held.empty()) {
      write_text_value(out, value.value());
    } else {
      out.text += held;
    }
  }
};

VANTOR_RECORD(store::MemoryHistoryRecord, "MemoryHistoryRecord",
    required("id", &R::id), required("memoryId", &R::memory_id), required("originId", &R::origin_id),
    required("action", &R::action), optional("reason", &R::reason), required("timestamp", &R::timestamp),
    optional("before", &R::before), optional("after", &R::after),
    optional("archivedMemoryId", &R::archived_memory_id));

VANTOR_RECORD(store::WanderHistoryRecord, "WanderHistoryRecord",
    required("id", &R::id), required("items", &R::items), required("result", &R::result),
    required("createdAt", &R::created_at));

}  // namespace vantor

namespace vantor::store {

namespace {

// A confidence that is infinite or not a number has no JSON form: both writers give
// null, which reads back as absent.
template <class J>
J with_finite_memory_confidence(J written) {
  J& confidence = written["confidence"];
  if (confidence.is_number_float() && !std::isfinite(confidence.template get<double>())) {
    confidence = nullptr;
  }
  return written;
}

}  // namespace

bool read_record_text(JsonCursor& cursor, UserMemoryRecord& out) {
  return record_io::read_record_text_impl(cursor, out);
}
bool read_record_value(Json&& value, UserMemoryRecord& out, std::string& error) {
  return record_io::read_record_value_impl(std::move(value), out, error);
}
OrderedJson write_record_ordered(const UserMemoryRecord& record) {
  return with_finite_memory_confidence(record_io::write_ordered_impl(record));
}
Json write_record_value(const UserMemoryRecord& record) {
  return with_finite_memory_confidence(record_io::write_value_impl(record));
}

VANTOR_DEFINE_RECORD_IO(MemoryHistoryRecord)
VANTOR_DEFINE_RECORD_IO(WanderHistoryRecord)

namespace {

// A JSON value fed to the hasher with the kind of each node, so that values of other
// shapes do not feed the same bytes.
void hash_value(SipHasher& hasher, const Json& value) {
  auto text = [&](std::string_view bytes) {
    hasher.write_u64_le(bytes.size());
    hasher.write(bytes);
  };
  hasher.write_byte(static_cast<std::uint8_t>(value.type()));
  switch (value.type()) {
    case Json::value_t::object:
      hasher.write_u64_le(value.size());
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        text(key);
        hash_value(hasher, item);
      }
      break;
    case Json::value_t::array:
      hasher.write_u64_le(value.size());
      for (const auto& item : value.get_ref<const Json::array_t&>()) hash_value(hasher, item);
      break;
    case Json::value_t::string:
      text(value.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      hasher.write_byte(value.get_ref<const Json::boolean_t&>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      hasher.write_u64_le(static_cast<std::uint64_t>(value.get_ref<const Json::number_integer_t&>()));
      break;
    case Json::value_t::number_unsigned:
      hasher.write_u64_le(value.get_ref<const Json::number_unsigned_t&>());
      break;
    case Json::value_t::number_float:
      hasher.write_u64_le(std::bit_cast<std::uint64_t>(value.get_ref<const Json::number_float_t&>()));
      break;
    default:
      // null, and binary values, which no record holds: a text of the whole value.
      if (!value.is_null()) text(value.dump());
      break;
  }
}

// Feeds the fields of a record to a hasher, each with its length or presence.
struct FieldHasher {
  SipHasher hasher = SipHasher::sip13();
  void text(std::string_view bytes) {
    hasher.write_u64_le(bytes.size());
    hasher.write(bytes);
  }
  void optional_text(const MemoryText& value) {
    hasher.write_byte(value ? 1 : 0);
    if (value) text(*value);
  }
  void optional_text(const std::optional<MemoryIdText>& value) {
    hasher.write_byte(value ? 1 : 0);
    if (value) text(value->str());
  }
  void optional_value(const MemorySource& value) {
    hasher.write_byte(value ? 1 : 0);
    if (value) hash_value(hasher, *value);
  }
  // Equal values have the same compact text, and values written differently (1 and
  // 1.0) another.
  void optional_value(const std::optional<CompactJson>& value) {
    hasher.write_byte(value ? 1 : 0);
    if (value) text(value->text());
  }
  void number(std::uint64_t value) { hasher.write_u64_le(value); }
  template <class Number>
  void optional_number(const std::optional<Number>& value) {
    hasher.write_byte(value ? 1 : 0);
    if constexpr (std::is_floating_point_v<Number>) {
      if (value) number(std::bit_cast<std::uint64_t>(*value));
    } else {
      if (value) number(static_cast<std::uint64_t>(*value));
    }
  }
  void texts(const std::vector<std::string>& values) {
    number(values.size());
    for (const auto& value : values) text(value);
  }
};

}  // namespace

std::uint64_t record_digest(const MemoryHistoryRecord& entry) {
  FieldHasher fields;
  fields.text(entry.id);
  fields.text(entry.memory_id.str());
  fields.text(entry.origin_id.str());
  fields.text(entry.action.str());
  fields.optional_text(entry.reason);
  fields.number(static_cast<std::uint64_t>(entry.timestamp));
  fields.optional_value(entry.before);
  fields.optional_value(entry.after);
  fields.optional_text(entry.archived_memory_id);
  return fields.hasher.finish();
}

std::uint64_t record_digest(const UserMemoryRecord& memory) {
  FieldHasher fields;
  fields.text(memory.id);
  fields.text(memory.content);
  fields.text(memory.type);
  fields.texts(memory.tags);
  fields.texts(memory.entities);
  fields.optional_text(memory.scope);
  fields.optional_text(memory.space_id);
  fields.optional_text(memory.project_id);
  fields.optional_text(memory.session_id);
  fields.optional_value(memory.source);
  fields.optional_number(memory.confidence);
  fields.number(static_cast<std::uint64_t>(memory.created_at));
  fields.optional_number(memory.updated_at);
  fields.optional_number(memory.last_accessed);
  fields.optional_text(memory.status);
  fields.optional_number(memory.archived_at);
  fields.optional_text(memory.archive_reason);
  fields.optional_text(memory.origin_id);
  fields.optional_text(memory.canonical_key);
  fields.optional_number(memory.revision);
  fields.optional_number(memory.last_conflict_at);
  return fields.hasher.finish();
}

}  // namespace vantor::store
