// src/interactive_runtime/sse_readers.h
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/interactive_tool_call.h"

namespace vantor::interactive_runtime {

// What a streamed answer of one round gathered.
struct StreamedAnswer {
  std::string text;                                             // all answer text, in order
  std::string thought;  // the model's thinking the protocol marks as such, never part of `text`
  std::vector<runtime_records::InteractiveToolCall> tool_calls;  // in order, ids unique
  std::vector<std::string> other_lines;  // lines that are neither data nor blank: the body of an error
  std::optional<std::string> finish_reason;
  bool done = false;  // the protocol's own end event arrived
};

// Called with each piece of answer text that arrives before the first tool call of a
// response: the live "response" stream of the front end.
using ResponseTextSink = std::function<void(std::string_view text, const std::string& answer_so_far)>;
// Called with each piece of thinking as it arrives: the live "thought" stream.
using ThoughtTextSink = std::function<void(std::string_view text)>;

// The Server-Sent Events of one streamed answer, line by line. `feed_line` takes a line
// without its line end and tells whether reading goes on; an event whose data is not
// JSON is an error.
class StreamedAnswerReader {
 public:
  explicit StreamedAnswerReader(ResponseTextSink sink, ThoughtTextSink thought_sink = {})
      : sink_(std::move(sink)), thought_sink_(std::move(thought_sink)) {}
  virtual ~StreamedAnswerReader() = default;

  Result<bool> feed_line(std::string_view line);

  // The answer once the output ended; data lines of an unfinished event are dropped.
  virtual StreamedAnswer finish() { return std::move(answer_); }

 protected:
  // One event's data; false stops reading.
  virtual Result<bool> handle_event(const std::string& data) = 0;

  // Answer text of the response; streamed live while no tool call was seen.
  void add_text(std::string_view text, bool tool_call_seen);
  // Thinking of the response: kept apart from the answer and streamed live as thought.
  void add_thought(std::string_view text);

  StreamedAnswer answer_;

 private:
  ResponseTextSink sink_;
  ThoughtTextSink thought_sink_;
  // The current event's "data:" lines joined with line feeds, in one reused text.
  std::string event_data_;
  std::size_t data_lines_ = 0;
};

// Gemini streamGenerateContent events: text parts and function calls of the first
// candidate; a text part marked "thought": true is the model's thinking, not answer
// text. "STOP", "SAFETY", "MAX_TOKENS" and "RECITATION" end the answer. Calls without
// an id get "call-<label>-<n>".
class GeminiAnswerReader final : public StreamedAnswerReader {
 public:
  GeminiAnswerReader(std::string call_label, ResponseTextSink sink, ThoughtTextSink thought_sink = {})
      : StreamedAnswerReader(std::move(sink), std::move(thought_sink)), call_label_(std::move(call_label)) {}

 protected:
  Result<bool> handle_event(const std::string& data) override;

 private:
  std::string call_label_;
  bool function_call_seen_ = false;
};

// Anthropic messages events: text deltas and tool-use blocks assembled from their
// input deltas; "message_delta" names the stop reason; "message_stop" ends the answer (and sets `done`); an "error" event is
// an error naming the provider's error type and message. Blocks without an id get
// "call-<label>-<block index + 1>".
class AnthropicAnswerReader final : public StreamedAnswerReader {
 public:
  AnthropicAnswerReader(std::string call_label, ResponseTextSink sink)
      : StreamedAnswerReader(std::move(sink)), call_label_(std::move(call_label)) {}

  StreamedAnswer finish() override;

 protected:
  Result<bool> handle_event(const std::string& data) override;

 private:
  struct ToolBlock {
    std::string id;
    std::string name;
    std::string start_input;
    std::string delta_input;
    bool delta_received = false;
  };
  ToolBlock& block_at(std::size_t index);

  std::string call_label_;
  std::vector<ToolBlock> blocks_;
  bool tool_use_seen_ = false;
};

}  // namespace vantor::interactive_runtime
