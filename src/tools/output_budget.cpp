#include "tools/output_budget.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text_helpers.h"
#include "tool_names/tool_packs.h"

namespace vantor::tools {
namespace {

constexpr std::uint64_t kBudgetWithoutDescriptor = 8000;

bool pack_lists(std::span<const std::string_view> names, std::string_view tool_name) {
  for (std::string_view name : names) {
    if (name == tool_name) return true;
  }
  return false;
}

// --- Cutting a JSON result -------------------------------------------------------------
//
// A result is JSON the model reads: cutting its text at a character count leaves an
// unclosed document, and in byte order a tool's bookkeeping ("capabilities", "meta")
// comes before its answer ("response", "stdout"). A JSON result that does not fit is
// therefore rewritten: the answer's members first, bookkeeping last; bookkeeping is left
// out, then long texts are shortened from the end of the document towards its start,
// then trailing members and elements go, until the document fits. Every shortened text
// says how much of it was cut, and a closing member says what was left out.

// The members that carry a result's answer, in the order they are shown.
constexpr std::array<std::string_view, 21> kAnswerKeys = {
    "ok",      "success", "tool",    "action", "error",   "status",  "exitCode",          "data",
    "response", "result", "content", "text",   "isError", "structuredContent", "stdout", "stderr",
    "message", "answer",  "output",  "items",  "results"};

// Bookkeeping of an MCP result (the server's session, capabilities and policy
// snapshots, which names the tool came by), shown last and the first to be left out
// when the result does not fit; the envelope's "meta" likewise.
constexpr std::array<std::string_view, 9> kMcpBookkeepingKeys = {
    "kind", "rawToolName", "serverId", "serverName", "toolName", "toolTimeoutMs", "policy", "session", "capabilities"};
constexpr std::string_view kEnvelopeMetaKey = "meta";

// The envelope and the result inside its "data" are reordered; deeper values (a
// server's own answer) keep their order.
constexpr int kReorderedDepth = 1;

// A shortened text keeps at least this head before later texts lose more.
constexpr std::size_t kKeptHeadChars = 120;

// The member added to a cut result.
constexpr std::string_view kNoticeKey = "toolResultBudget";

int key_rank(std::string_view key, std::span<const std::string_view> keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

template <class Object>
bool is_mcp_result(const Object& object) {
  const auto kind = object.find("kind");
  return kind != object.end() && kind->is_string() && kind->template get_ref<const std::string&>().starts_with("mcp_");
}

// Whether the member is bookkeeping of the object (at depth 0 the envelope) that holds it.
template <class Object>
bool is_bookkeeping(const Object& object, std::string_view key, int depth) {
  if (depth > kReorderedDepth || !object.is_object()) return false;
  if (depth == 0 && key == kEnvelopeMetaKey) return true;
  return key_rank(key, kMcpBookkeepingKeys) >= 0 && is_mcp_result(object);
}

// Adds a member known not to be in the object yet. Setting one by key searches the
// whole object first, which large objects cannot afford.
void append_member(OrderedJson& object, const std::string& key, OrderedJson value) {
  OrderedJson::object_t& members = object.get_ref<OrderedJson::object_t&>();
  members.OrderedJson::object_t::Container::emplace_back(key, std::move(value));
}

OrderedJson answer_first(const Json& value, int depth) {
  if (value.is_array()) {
    OrderedJson list = OrderedJson::array();
    for (const Json& element : value) list.push_back(answer_first(element, depth + 1));
    return list;
  }
  if (!value.is_object()) return OrderedJson(value);
  OrderedJson object = OrderedJson::object();
  if (depth > kReorderedDepth) {
    for (const auto& [key, member] : value.items()) append_member(object, key, answer_first(member, depth + 1));
    return object;
  }
  for (std::string_view key : kAnswerKeys) {
    if (auto found = value.find(key); found != value.end()) append_member(object, std::string(key), answer_first(*found, depth + 1));
  }
  for (const auto& [key, member] : value.items()) {
    if (key_rank(key, kAnswerKeys) < 0 && !is_bookkeeping(value, key, depth)) {
      append_member(object, key, answer_first(member, depth + 1));
    }
  }
  // Bookkeeping in the order of its list, the bulky snapshots last: they are the first
  // to go, and "kind", which tells an MCP result, the last.
  for (std::string_view key : kMcpBookkeepingKeys) {
    if (auto found = value.find(key); found != value.end() && is_bookkeeping(value, key, depth)) {
      append_member(object, std::string(key), answer_first(*found, depth + 1));
    }
  }
  if (auto found = value.find(kEnvelopeMetaKey); found != value.end() && is_bookkeeping(value, kEnvelopeMetaKey, depth)) {
    append_member(object, std::string(kEnvelopeMetaKey), answer_first(*found, depth + 1));
  }
  return object;
}

std::size_t rendered_chars(const OrderedJson& value) { return char_count(dump_pretty(value)); }

// One member or element of the document, by its container and place.
struct Slot {
  OrderedJson* container;
  std::string key;  // for an object member
  std::size_t index = 0;  // for an array element
  std::string path;
  int depth = 0;
};

std::string member_path(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

// Every member and element below `value` in document order; the notice is not one.
void collect_slots(OrderedJson& value, const std::string& path, int depth, std::vector<Slot>& slots) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (depth == 0 && key == kNoticeKey) continue;
      const std::string child = member_path(path, key);
      slots.push_back(Slot{&value, key, 0, child, depth});
      collect_slots(member, child, depth + 1, slots);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string child = path + "[" + std::to_string(i) + "]";
      slots.push_back(Slot{&value, {}, i, child, depth});
      collect_slots(value[i], child, depth + 1, slots);
    }
  }
}

// The member's place in its object. Members go from the end of their object, so the
// last place is tried first: a search by key walks the whole object.
OrderedJson::iterator member_place(const Slot& slot) {
  OrderedJson& object = *slot.container;
  if (!object.empty()) {
    auto last = std::prev(object.end());
    if (last.key() == slot.key) return last;
  }
  return object.find(slot.key);
}

OrderedJson& slot_value(const Slot& slot) {
  return slot.container->is_object() ? *member_place(slot) : (*slot.container)[slot.index];
}

void erase_slot(const Slot& slot) {
  if (slot.container->is_object()) {
    slot.container->erase(member_place(slot));
  } else {
    slot.container->erase(slot.index);
  }
}

// What a member costs in the pretty text: its value at its depth, its key and line.
std::size_t slot_chars(const Slot& slot) {
  const std::size_t indent = 2 * static_cast<std::size_t>(slot.depth + 1);
  std::size_t lines = 0;
  const std::string text = dump_pretty(slot_value(slot));
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return char_count(text) + lines * indent + char_count(slot.key) + indent + 6;
}

std::string cut_note(std::size_t cut_chars) {
  return std::string(kToolResultBudgetNote.substr(0, kToolResultBudgetNote.size() - 1)) + ": " +
         std::to_string(cut_chars) + " more characters]";
}

class JsonCut {
 public:
  JsonCut(OrderedJson document, std::size_t limit) : document_(std::move(document)), limit_(limit) {}

  // Shrinks the document until its pretty text fits; false when even its skeleton
  // does not.
  bool fit() {
    for (int pass = 0; pass < 8; ++pass) {
      std::size_t size = rendered_chars(document_);
      if (size <= limit_) return true;
      size = leave_out(size, [](const Slot& slot) {
        return slot.container->is_object() && is_bookkeeping(*slot.container, slot.key, slot.depth);
      });
      if (size <= limit_) continue;
      const std::size_t shortened = shorten_texts(size);
      // Members go only once the texts are down to their heads.
      if (shortened <= limit_ || shortened < size) continue;
      leave_out(shortened, [](const Slot&) { return true; });
    }
    return rendered_chars(document_) <= limit_;
  }

  OrderedJson& document() { return document_; }
  std::size_t cut_chars() const { return cut_chars_; }
  const std::vector<std::string>& left_out() const { return left_out_; }

 private:
  // Leaves out the chosen members from the end of the document towards its start until
  // the estimate fits; the new estimate.
  template <class Choose>
  std::size_t leave_out(std::size_t size, Choose choose) {
    std::vector<Slot> slots;
    collect_slots(document_, "", 0, slots);
    for (auto slot = slots.rbegin(); slot != slots.rend() && size > limit_; ++slot) {
      if (!choose(*slot)) continue;
      const std::size_t chars = slot_chars(*slot);
      cut_chars_ += chars;
      size -= std::min(size, chars);
      // Members of this one went just before it, and are named by it now.
      while (!left_out_.empty() && is_below(left_out_.back(), slot->path)) left_out_.pop_back();
      note_left_out(*slot);
      erase_slot(*slot);
    }
    return size;
  }

  static bool is_below(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() && path.starts_with(parent) &&
           (path[parent.size()] == '.' || path[parent.size()] == '[');
  }

  // Names a left-out member; elements of one list left out one after another (from its
  // end) are named as one range, "items[3..9]".
  void note_left_out(const Slot& slot) {
    if (slot.container->is_array() && !left_out_.empty()) {
      const std::string list = slot.path.substr(0, slot.path.rfind('['));
      const std::string following = list + "[" + std::to_string(slot.index + 1);
      std::string& last = left_out_.back();
      std::optional<std::string> upper;
      if (last == following + "]") {
        upper = std::to_string(slot.index + 1);
      } else if (last.starts_with(following + "..")) {
        upper = last.substr(following.size() + 2, last.size() - following.size() - 3);
      }
      if (upper) {
        last = list + "[" + std::to_string(slot.index) + ".." + *upper + "]";
        return;
      }
    }
    left_out_.push_back(slot.path);
  }

  // Shortens long texts from the end of the document towards its start, each to no
  // less than its head; the new estimate. Sizes are counted as written, where a line
  // break or a quote takes two characters.
  std::size_t shorten_texts(std::size_t size) {
    std::vector<OrderedJson*> texts;
    collect_texts(document_, 0, texts);
    for (auto text = texts.rbegin(); text != texts.rend() && size > limit_; ++text) {
      std::string value = (*text)->get<std::string>();
      const std::size_t earlier_cut = strip_cut_note(value);
      const std::size_t chars = char_count(value);
      if (chars <= kKeptHeadChars) continue;
      const std::size_t before = written_chars(**text);
      const std::size_t value_chars = written_chars(OrderedJson(value));
      // What the new text may take when written, its note included.
      const std::size_t target = before > size - limit_ ? before - (size - limit_) : 0;
      const std::size_t note_chars = written_chars(OrderedJson(cut_note(earlier_cut + chars)));
      if (value_chars <= target && earlier_cut == 0) continue;
      std::size_t keep = target > note_chars ? static_cast<std::size_t>(static_cast<double>(chars) *
                                                                        static_cast<double>(target - note_chars) /
                                                                        static_cast<double>(value_chars))
                                             : 0;
      keep = std::clamp(keep, kKeptHeadChars, chars);
      std::string shortened;
      for (int step = 0; step < 16; ++step) {
        shortened = std::string(take_chars(value, keep)) + cut_note(earlier_cut + chars - keep);
        const std::size_t written = written_chars(OrderedJson(shortened));
        if (written <= target || keep == kKeptHeadChars) break;
        const std::size_t over = written - target;
        const std::size_t less = std::max<std::size_t>(1, over * chars / std::max<std::size_t>(1, value_chars));
        keep = keep > kKeptHeadChars + less ? keep - less : kKeptHeadChars;
      }
      const std::size_t after = written_chars(OrderedJson(shortened));
      // A short text would grow by its note.
      if (after >= before) continue;
      cut_chars_ += chars - keep;
      **text = std::move(shortened);
      size -= std::min(size, before - after);
    }
    return size;
  }

  // A text shortened in an earlier pass loses its note here; the characters it said
  // were cut.
  static std::size_t strip_cut_note(std::string& value) {
    const std::string head = cut_note(0).substr(0, cut_note(0).find(": ") + 2);
    const std::size_t at = value.rfind(head);
    if (at == std::string::npos) return 0;
    const std::string rest = value.substr(at + head.size());
    std::size_t count = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      count = count * 10 + static_cast<std::size_t>(rest[digits] - '0');
      ++digits;
    }
    if (digits == 0 || rest.substr(digits) != " more characters]") return 0;
    value.resize(at);
    return count;
  }

  static std::size_t written_chars(const OrderedJson& value) { return char_count(dump_compact(value)); }

  void collect_texts(OrderedJson& value, int depth, std::vector<OrderedJson*>& texts) {
    if (value.is_string()) {
      texts.push_back(&value);
    } else if (value.is_object()) {
      for (auto& [key, member] : value.items()) {
        if (depth == 0 && key == kNoticeKey) continue;
        collect_texts(member, depth + 1, texts);
      }
    } else if (value.is_array()) {
      for (OrderedJson& element : value) collect_texts(element, depth + 1, texts);
    }
  }

  OrderedJson document_;
  std::size_t limit_;
  std::size_t cut_chars_ = 0;
  std::vector<std::string> left_out_;
};

// The notice of a cut result; its numbers have room in the reserve below.
OrderedJson budget_notice(std::size_t original_chars, std::uint64_t budget, std::size_t cut_chars,
                          const std::vector<std::string>& left_out) {
  OrderedJson notice = OrderedJson::object();
  notice["truncated"] = true;
  notice["note"] = "this result was cut to fit the tool result budget; texts that end in [truncated ...] "
                   "continue beyond what is shown";
  notice["originalChars"] = original_chars;
  notice["budgetChars"] = budget;
  notice["omittedChars"] = cut_chars;
  if (!left_out.empty()) {
    OrderedJson names = OrderedJson::array();
    for (const std::string& name : left_out) names.push_back(name);
    notice["omittedMembers"] = std::move(names);
  }
  return notice;
}

void attach_notice(OrderedJson& document, OrderedJson notice) {
  if (document.is_object()) {
    document[std::string(kNoticeKey)] = std::move(notice);
  } else {
    document.push_back(OrderedJson{{std::string(kNoticeKey), std::move(notice)}});
  }
}

// A JSON result cut to the budget as JSON, or nothing when the text is not a JSON
// object or array.
std::optional<std::string> cut_json_result(std::string_view text, std::uint64_t budget, std::size_t original_chars) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) return std::nullopt;
  auto parsed = parse_json(text);
  OrderedJson notice_base = budget_notice(original_chars, budget, original_chars, {});
  if (parsed && (parsed->is_object() || parsed->is_array())) {
    // Room for the notice with its longest numbers and a few left-out names.
    const std::size_t reserve = rendered_chars(notice_base) + 200;
    JsonCut cut(answer_first(*parsed, 0), budget > reserve ? budget - reserve : 0);
    if (cut.fit()) {
      // The names of what was left out are kept short; the count says the rest.
      const std::vector<std::string>& all = cut.left_out();
      for (std::size_t named = std::min<std::size_t>(all.size(), 6);; --named) {
        std::vector<std::string> left_out(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(named));
        if (named < all.size()) left_out.push_back("… " + std::to_string(all.size() - named) + " more");
        OrderedJson document = cut.document();
        attach_notice(document, budget_notice(original_chars, budget, cut.cut_chars(), left_out));
        std::string shown = dump_pretty(document);
        if (named == 0 || char_count(shown) <= budget) return shown;
      }
    }
  }
  // JSON that could not be read or has more structure than the budget holds: its head
  // as a text inside a valid document.
  // Quotes and line breaks take two characters each once written inside a text.
  std::size_t keep = budget;
  std::string shown;
  for (int pass = 0; pass < 32; ++pass) {
    const std::size_t cut_chars = original_chars - std::min(original_chars, keep);
    OrderedJson preview = OrderedJson::object();
    preview["preview"] = std::string(take_chars(text, keep)) + cut_note(cut_chars);
    attach_notice(preview, budget_notice(original_chars, budget, cut_chars, {}));
    shown = dump_pretty(preview);
    const std::size_t size = char_count(shown);
    if (size <= budget || keep == 0) break;
    keep -= std::min(keep, size - budget);
  }
  return shown;
}

}  // namespace

std::optional<catalog::ToolDescriptor> descriptor_by_name_for_runtime_mode(std::string_view runtime_mode,
                                                                           std::string_view tool_name) {
  const tool_names::ToolPack pack = tool_names::pack_for_runtime_mode(runtime_mode);
  if (pack_lists(tool_names::internal_tool_names(pack), tool_name) ||
      pack_lists(tool_names::model_facing_tool_names(pack), tool_name)) {
    return catalog::descriptor_by_name(tool_name);
  }
  return std::nullopt;
}

BudgetedToolOutput apply_output_budget(std::string_view runtime_mode, std::string_view tool_name,
                                       std::string_view text) {
  const auto descriptor = descriptor_by_name_for_runtime_mode(runtime_mode, tool_name);
  const std::uint64_t budget = descriptor ? descriptor->output_budget_chars : kBudgetWithoutDescriptor;
  const std::size_t chars = char_count(text);
  if (chars <= budget) return {std::string(text), false};
  if (auto cut = cut_json_result(text, budget, chars)) return {std::move(*cut), true};
  std::string cut(take_chars(text, static_cast<std::size_t>(budget)));
  cut += kToolResultBudgetNote;
  return {std::move(cut), true};
}

}  // namespace vantor::tools
