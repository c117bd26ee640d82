#pragma once

// A loopback OpenAI-compatible chat provider for the tests of a chat turn: the turn's
// real protocol runtime talks to it over HTTP, and the test decides each answer.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "support/stub_server.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::testing {

// One chat-completions request the provider was sent.
struct ProviderCall {
  std::string message;  // the text of the request's last user message
  std::string model;
  bool streamed = false;
  Json body;
};

// The answer's whole text, or a failure: answered with the error's HTTP status (400
// without one) and its provider words (else its message) as the provider's own.
using FakeAnswer = std::function<Result<std::string>(const ProviderCall& call)>;

class FakeChatProvider {
 public:
  explicit FakeChatProvider(FakeAnswer answer);
  // Also points the state's chat model settings at this provider.
  FakeChatProvider(AppState& state, FakeAnswer answer);
  FakeChatProvider(const FakeChatProvider&) = delete;
  FakeChatProvider& operator=(const FakeChatProvider&) = delete;

  // "http://127.0.0.1:<port>/v1", the chat endpoint the settings name.
  std::string endpoint() const;
  std::vector<ProviderCall> calls() const;

 private:
  FakeAnswer answer_;
  mutable std::mutex mutex_;
  std::vector<ProviderCall> calls_;
  StubServer stub_;
};

// A provider that always answers `text`.
FakeAnswer answering(std::string text);

}  // namespace vantor::testing
