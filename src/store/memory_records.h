#pragma once

// Long-term memory items, the history of their changes, and the wander brainstorm
// history. Times are JSON integers of epoch milliseconds. Every key is written in both
// forms, an absent optional value as null.
//
// The memory folder's loaders read array-shaped list elements with
// `record_io::from_value<UserMemoryRecord>` / `<MemoryHistoryRecord>` (one element per
// key in table order; errors carry no position).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/compact_optional.h"
#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

// The values that a memory's optional texts mostly hold (a status, a scope, the default
// space, a delete's reason): each record holding one points at this list's copy instead
// of a text of its own.
struct CommonMemoryTexts {
  static std::span<const std::string> values();
};
// An optional text of a memory record, in one pointer (see `CompactOptional`).
using MemoryText = CompactOptional<std::string, CommonMemoryTexts>;

// The sources a memory is mostly made with ({"kind": "tool"} for every memory added
// through the channels), shared the same way.
struct CommonMemorySources {
  static std::span<const Json> values();
};
using MemorySource = CompactOptional<Json, CommonMemorySources>;
static_assert(sizeof(MemoryText) == sizeof(void*) && sizeof(MemorySource) == sizeof(void*));

struct UserMemoryRecord {
  std::string id;
  std::string content;
  std::string type;
  std::vector<std::string> tags;
  std::vector<std::string> entities;
  MemoryText scope;
  MemoryText space_id;
  MemoryText project_id;
  MemoryText session_id;
  MemorySource source;                // e.g. {"kind": "tool"}; a stored null reads as absent
  std::optional<double> confidence;   // written as null when not finite
  std::int64_t created_at = 0;
  std::optional<std::int64_t> updated_at;
  std::optional<std::int64_t> last_accessed;
  MemoryText status;  // "active" or "archived"
  std::optional<std::int64_t> archived_at;
  MemoryText archive_reason;
  MemoryText origin_id;
  MemoryText canonical_key;
  std::optional<std::int64_t> revision;
  std::optional<std::int64_t> last_conflict_at;

  bool operator==(const UserMemoryRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(UserMemoryRecord);

// A JSON value held as its compact text. A history entry keeps a memory's whole value
// (before and after its change) for as long as the program runs, and as a parsed tree
// that costs several times its text; the text itself lies in the spilled texts' file
// once one is open (`spilled_texts.h`), read back when the value is wanted. Read and
// written as the value it holds: the same bytes in every file and answer. Two are equal
// when their texts are.
class CompactJson {
 public:
  CompactJson() = default;
  CompactJson(const Json& value);  // NOLINT(google-explicit-constructor): a value is taken as it is
  CompactJson(const CompactJson& other);
  CompactJson(CompactJson&& other) noexcept : word_(other.word_) { other.word_ = 0; }
  CompactJson& operator=(const CompactJson& other);
  CompactJson& operator=(CompactJson&& other) noexcept;
  ~CompactJson();

  Json value() const;
  std::string text() const;
  friend bool operator==(const CompactJson& a, const CompactJson& b) {
    return a.word_ == b.word_ || a.text() == b.text();
  }
  friend bool operator==(const CompactJson& held, const Json& value) { return held.value() == value; }

 private:
  void hold(std::string_view text);
  void release();

  // One word: 0 for the empty text; an even one points at the text in memory (its length
  // and then its bytes, in one allocation of just that size); an odd one is the text's
  // place in the spilled texts' file, its length in the 24 bits above the lowest and its
  // offset in the bits above those.
  std::uintptr_t word_ = 0;
};
static_assert(sizeof(CompactJson) == sizeof(void*));

// A short text of a history entry (a memory's id, an action) in one word and mostly no
// allocation: every change adds an entry that stays for as long as the program runs, and
// the memory ids it names are mostly the program's own "memory-<ms>", which the word
// holds as their prefix and number; an action is one of the few every entry shares. Any
// other text is held on the heap in an allocation of just its size. Read as the text it
// holds, in every file and answer.
class MemoryIdText {
 public:
  MemoryIdText() = default;
  MemoryIdText(std::string_view text) { hold(text); }  // NOLINT(google-explicit-constructor): a text is taken as it is
  MemoryIdText(const std::string& text) : MemoryIdText(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  MemoryIdText(const char* text) : MemoryIdText(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  MemoryIdText(const MemoryIdText& other);
  MemoryIdText(MemoryIdText&& other) noexcept : word_(other.word_) { other.word_ = 0; }
  MemoryIdText& operator=(const MemoryIdText& other);
  MemoryIdText& operator=(MemoryIdText&& other) noexcept;
  ~MemoryIdText() { release(); }

  std::string str() const;

  // Room for the text of an id the word spells (a prefix and its number).
  using Spelled = std::array<char, 40>;
  // The text held, spelled into `spelled` when the word holds it as a number; the view
  // lasts as long as both.
  std::string_view view(Spelled& spelled) const;

  friend bool operator==(const MemoryIdText& a, const MemoryIdText& b) {
    Spelled left;
    Spelled right;
    return a.word_ == b.word_ || a.view(left) == b.view(right);
  }
  friend bool operator==(const MemoryIdText& held, std::string_view text) {
    Spelled spelled;
    return held.view(spelled) == text;
  }
  friend bool operator==(const MemoryIdText& held, const std::string& text) { return held == std::string_view(text); }
  friend bool operator==(const MemoryIdText& held, const char* text) { return held == std::string_view(text); }

 private:
  void hold(std::string_view text);
  void release();

  // One word: 0 for the empty text; a nonzero one with its three lowest bits clear points
  // at the text on the heap (its length and then its bytes); lowest bits 001: a known
  // prefix (its place in the list, three bits above them) and then the decimal number
  // in the bits above those; lowest bits 011: one of the shared texts, by its place.
  std::uintptr_t word_ = 0;
};
static_assert(sizeof(MemoryIdText) == sizeof(void*));

// One change made to a memory item, with the item's JSON value form before and after.
struct MemoryHistoryRecord {
  std::string id;  // found by the generic list code as a text of its own
  MemoryIdText memory_id;
  MemoryIdText origin_id;
  MemoryIdText action;  // "create", "update", "archive" or "delete"
  MemoryText reason;
  std::int64_t timestamp = 0;
  std::optional<CompactJson> before;
  std::optional<CompactJson> after;
  std::optional<MemoryIdText> archived_memory_id;

  bool operator==(const MemoryHistoryRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(MemoryHistoryRecord);

// A digest (SipHash-1-3) of every field of a record: two records with the same digest
// are taken as equal, so a text written for one serves the other. A JSON value is fed
// with the kind of each node: equal values written differently (1 and 1.0) differ.
std::uint64_t record_digest(const UserMemoryRecord& memory);
std::uint64_t record_digest(const MemoryHistoryRecord& entry);

// One finished wander run. "items" and "result" are compact JSON written into texts.
struct WanderHistoryRecord {
  std::string id;
  std::string items;
  std::string result;
  std::int64_t created_at = 0;

  bool operator==(const WanderHistoryRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(WanderHistoryRecord);

}  // namespace vantor::store
