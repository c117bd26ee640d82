#include "tools/output_budget.h"

#include <array>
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

// Bookkeeping members of the envelope and of the tools' results, shown last and the
// first to be left out when the result does not fit.
constexpr std::array<std::string_view, 13> kBookkeepingKeys = {
    "kind",   "rawToolName", "serverId",     "serverName", "toolName",     "toolTimeoutMs", "verifications",
    "policy", "session",     "capabilities", "__compat",   "toolPlanFingerprint", "meta"};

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

bool is_bookkeeping(std::string_view key) { return key_rank(key, kBookkeepingKeys) >= 0; }

OrderedJson answer_first(const Json& value, int depth) {
  if (value.is_array()) {
    OrderedJson list = OrderedJson::array();
    for (const Json& element : value) list.push_back(answer_first(element, depth + 1));
    return list;
  }
  if (!value.is_object()) return OrderedJson(value);
  OrderedJson object = OrderedJson::object();
  if (depth > kReorderedDepth) {
    for (const auto& [key, member] : value.items()) object[key] = answer_first(member, depth + 1);
    return object;
  }
  for (std::string_view key : kAnswerKeys) {
    if (auto found = value.find(key); found != value.end()) object[std::string(key)] = answer_first(*found, depth + 1);
  }
  for (const auto& [key, member] : value.items()) {
    if (key_rank(key, kAnswerKeys) < 0 && !is_bookkeeping(key)) object[key] = answer_first(member, depth + 1);
  }
  for (std::string_view key : kBookkeepingKeys) {
    if (auto found = value.find(key); found != value.end()) object[std::string(key)] = answer_first(*found, depth + 1);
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

OrderedJson& slot_value(const Slot& slot) {
  return slot.container->is_object() ? (*slot.container)[slot.key] : (*slot.container)[slot.index];
}

void erase_slot(const Slot& slot) {
  if (slot.container->is_object()) {
    slot.container->erase(slot.key);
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
    for (int pass = 0; pass < 4; ++pass) {
      std::size_t size = rendered_chars(document_);
      if (size <= limit_) return true;
      size = leave_out(size, [](const Slot& slot) { return slot.depth <= kReorderedDepth && is_bookkeeping(slot.key); });
      if (size <= limit_) continue;
      size = shorten_texts(size);
      if (size <= limit_) continue;
      leave_out(size, [](const Slot&) { return true; });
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
      // Members of this one that went before are named by it now.
      std::erase_if(left_out_, [&](const std::string& path) {
        return path.size() > slot->path.size() && path.starts_with(slot->path) &&
               (path[slot->path.size()] == '.' || path[slot->path.size()] == '[');
      });
      left_out_.push_back(slot->path);
      erase_slot(*slot);
    }
    return size;
  }

  // Shortens long texts from the end of the document towards its start, each to no
  // less than its head; the new estimate.
  std::size_t shorten_texts(std::size_t size) {
    std::vector<OrderedJson*> texts;
    collect_texts(document_, 0, texts);
    for (auto text = texts.rbegin(); text != texts.rend() && size > limit_; ++text) {
      const std::string& value = (*text)->get_ref<const std::string&>();
      const std::size_t chars = char_count(value);
      if (chars <= kKeptHeadChars) continue;
      const std::size_t before = char_count(dump_compact(**text));
      // The note itself costs characters; they come out of the text as well.
      const std::size_t excess = size - limit_ + cut_note(chars).size();
      const std::size_t keep = chars > kKeptHeadChars + excess ? chars - excess : kKeptHeadChars;
      std::string shortened(take_chars(value, keep));
      shortened += cut_note(chars - keep);
      cut_chars_ += chars - keep;
      **text = std::move(shortened);
      const std::size_t after = char_count(dump_compact(**text));
      size -= std::min(size, before > after ? before - after : 0);
    }
    return size;
  }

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
      std::vector<std::string> left_out = cut.left_out();
      // The names of what was left out are kept short; the count says the rest.
      if (left_out.size() > 6) {
        const std::size_t more = left_out.size() - 6;
        left_out.resize(6);
        left_out.push_back("… " + std::to_string(more) + " more");
      }
      attach_notice(cut.document(), budget_notice(original_chars, budget, cut.cut_chars(), left_out));
      return dump_pretty(cut.document());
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
  const families::ToolPack pack = families::pack_for_runtime_mode(runtime_mode);
  if (pack_lists(families::internal_tool_names(pack), tool_name) ||
      pack_lists(families::model_facing_tool_names(pack), tool_name)) {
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
