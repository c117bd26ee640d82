// src/interactive_runtime/sse_readers.cpp
#include "interactive_runtime/sse_readers.h"

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "llm_transport/tool_arguments.h"

namespace vantor::interactive_runtime {

namespace {

std::optional<std::size_t> sse_block_index(const Json& event) {
  auto found = event.find("index");
  if (found == event.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::size_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::size_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string string_member_or_empty(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto found = object.find(std::string(key));
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Result<bool> StreamedAnswerReader::feed_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) {
    if (data_lines_ == 0) return true;
    data_lines_ = 0;
    // The joined lines are trimmed as a whole: a first or last line left empty by its
    // own trim leaves a line feed at that end.
    const std::string_view trimmed = trim_text(event_data_);
    if (trimmed.size() != event_data_.size()) {
      event_data_ = std::string(trimmed);
    }
    return handle_event(event_data_);
  }
  if (line.starts_with("data:")) {
    if (data_lines_ == 0) {
      event_data_.clear();
    } else {
      event_data_.push_back('\n');
    }
    event_data_.append(trim_text(line.substr(5)));
    ++data_lines_;
    return true;
  }
  answer_.other_lines.emplace_back(line);
  return true;
}

void StreamedAnswerReader::add_text(std::string_view text, bool tool_call_seen) {
  answer_.text += text;
  if (!tool_call_seen && sink_) sink_(text, answer_.text);
}

void StreamedAnswerReader::add_thought(std::string_view text) {
  answer_.thought += text;
  if (thought_sink_) thought_sink_(text);
}

Result<bool> GeminiAnswerReader::handle_event(const std::string& data) {
  if (data == "[DONE]") {
    answer_.done = true;
    if (!answer_.finish_reason) answer_.finish_reason = "done";
    return false;
  }
  Json event;
  try {
    event = Json::parse(data);
  } catch (const Json::parse_error& error) {
    return fail(fmt::format("Invalid Gemini SSE JSON: {}", error.what()));
  }
  if (!event.is_object()) return true;
  auto candidates = event.find("candidates");
  if (candidates == event.end() || !candidates->is_array() || candidates->empty()) return true;
  const Json& candidate = candidates->front();
  if (!candidate.is_object()) return true;
  std::optional<std::string> event_finish;
  if (auto reason = candidate.find("finishReason"); reason != candidate.end() && reason->is_string()) {
    auto trimmed = trim_text(reason->get_ref<const std::string&>());
    if (!trimmed.empty()) {
      event_finish = std::string(trimmed);
      answer_.finish_reason = event_finish;
    }
  }
  if (auto content = candidate.find("content"); content != candidate.end() && content->is_object()) {
    if (auto parts = content->find("parts"); parts != content->end() && parts->is_array()) {
      for (const Json& part : *parts) {
        if (!part.is_object()) continue;
        if (auto text = part.find("text"); text != part.end() && text->is_string() &&
                                           !text->get_ref<const std::string&>().empty()) {
          auto thought = part.find("thought");
          if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) {
            add_thought(text->get_ref<const std::string&>());
          } else {
            add_text(text->get_ref<const std::string&>(), function_call_seen_);
          }
        }
        auto call = part.find("functionCall");
        if (call == part.end()) continue;
        function_call_seen_ = true;
        std::string name = string_member_or_empty(*call, "name");
        if (trim_text(name).empty()) continue;
        std::string id = string_member_or_empty(*call, "id");
        if (trim_text(id).empty()) id = fmt::format("call-{}-{}", call_label_, answer_.tool_calls.size() + 1);
        Json arguments = Json::object();
        if (call->is_object()) {
          if (auto args = call->find("args"); args != call->end()) arguments = *args;
        }
        bool duplicate = false;
        for (const auto& existing : answer_.tool_calls) duplicate = duplicate || existing.id == id;
        if (!duplicate) answer_.tool_calls.push_back({std::move(id), std::move(name), std::move(arguments)});
      }
    }
  }
  if (event_finish && (*event_finish == "STOP" || *event_finish == "SAFETY" || *event_finish == "MAX_TOKENS" ||
                       *event_finish == "RECITATION")) {
    return false;
  }
  return true;
}

AnthropicAnswerReader::ToolBlock& AnthropicAnswerReader::block_at(std::size_t index) {
  if (blocks_.size() <= index) blocks_.resize(index + 1);
  return blocks_[index];
}

Result<bool> AnthropicAnswerReader::handle_event(const std::string& data) {
  Json event;
  try {
    event = Json::parse(data);
  } catch (const Json::parse_error& error) {
    return fail(fmt::format("Invalid Anthropic SSE JSON: {}", error.what()));
  }
  if (!event.is_object()) return true;
  const std::string type = string_member_or_empty(event, "type");
  if (type == "message_stop") {
    answer_.done = true;
    return false;
  }
  // The stop reason comes with the message's last delta ("end_turn", "tool_use",
  // "max_tokens", ...).
  if (type == "message_delta") {
    if (auto delta = event.find("delta"); delta != event.end() && delta->is_object()) {
      std::string reason = string_member_or_empty(*delta, "stop_reason");
      if (!trim_text(reason).empty()) answer_.finish_reason = std::string(trim_text(reason));
    }
    return true;
  }
  // The provider broke off the answer: what came before it is not a finished reply.
  if (type == "error") {
    const Json empty = Json::object();
    auto detail = event.find("error");
    const Json& error = detail != event.end() && detail->is_object() ? *detail : empty;
    std::string kind = string_member_or_empty(error, "type");
    std::string message = string_member_or_empty(error, "message");
    if (kind.empty()) kind = "error";
    return fail(message.empty() ? fmt::format("Anthropic stream error: {}", kind)
                                : fmt::format("Anthropic stream error: {}: {}", kind, message));
  }
  if (type == "content_block_start") {
    const std::size_t index = sse_block_index(event).value_or(blocks_.size());
    auto block = event.find("content_block");
    if (block == event.end() || !block->is_object() || string_member_or_empty(*block, "type") != "tool_use") {
      return true;
    }
    ToolBlock& entry = block_at(index);
    entry.id = string_member_or_empty(*block, "id");
    entry.name = string_member_or_empty(*block, "name");
    tool_use_seen_ = true;
    if (auto input = block->find("input"); input != block->end()) entry.start_input = input->dump();
    return true;
  }
  if (type == "content_block_delta") {
    const std::size_t index = sse_block_index(event).value_or(0);
    auto delta = event.find("delta");
    if (delta == event.end() || !delta->is_object()) return true;
    auto delta_type = delta->find("type");
    if (delta_type == delta->end() || !delta_type->is_string()) return true;
    if (*delta_type == "input_json_delta") {
      ToolBlock& entry = block_at(index);
      entry.delta_input += string_member_or_empty(*delta, "partial_json");
      entry.delta_received = true;
      tool_use_seen_ = true;
    } else if (*delta_type == "text_delta") {
      auto text = delta->find("text");
      if (text != delta->end() && text->is_string() && !text->get_ref<const std::string&>().empty()) {
        add_text(text->get_ref<const std::string&>(), tool_use_seen_);
      }
    }
  }
  return true;
}

StreamedAnswer AnthropicAnswerReader::finish() {
  for (std::size_t index = 0; index < blocks_.size(); ++index) {
    const ToolBlock& block = blocks_[index];
    if (trim_text(block.name).empty()) continue;
    const std::string& input = block.delta_received ? block.delta_input : block.start_input;
    Json arguments = llm_transport::tool_arguments_from_text(input);
    std::string id = trim_text(block.id).empty() ? fmt::format("call-{}-{}", call_label_, index + 1) : block.id;
    answer_.tool_calls.push_back({std::move(id), block.name, std::move(arguments)});
  }
  return StreamedAnswerReader::finish();
}

}  // namespace vantor::interactive_runtime
