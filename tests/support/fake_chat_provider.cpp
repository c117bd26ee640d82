#include "support/fake_chat_provider.h"

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::testing {

namespace {

std::string last_user_text(const Json& body) {
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array()) return {};
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    if (!it->is_object() || it->value("role", "") != "user") continue;
    const Json& content = (*it)["content"];
    if (content.is_string()) return content.get<std::string>();
    std::string text;
    if (content.is_array()) {
      for (const Json& part : content) {
        if (part.is_object() && part.value("type", "") == "text") text += part.value("text", "");
      }
    }
    return text;
  }
  return {};
}

void answer_with(const Result<std::string>& answer, bool streamed, httplib::Response& response) {
  if (!answer) {
    const Error& error = answer.error();
    response.status = error.facts().http_status.value_or(400);
    const std::string said = error.facts().provider_message.value_or(error.message());
    response.set_content(Json{{"error", {{"message", said}}}}.dump(), "application/json");
    return;
  }
  if (streamed) {
    const Json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", *answer}}}, {"finish_reason", "stop"}}}}};
    response.set_content("data: " + chunk.dump() + "\n\ndata: [DONE]\n\n", "text/event-stream");
    return;
  }
  const Json whole = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", *answer}}},
                                    {"finish_reason", "stop"}}}}};
  response.set_content(whole.dump(), "application/json");
}

}  // namespace

FakeChatProvider::FakeChatProvider(FakeAnswer answer) : answer_(std::move(answer)) {
  stub_.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
    ProviderCall call;
    call.body = Json::parse(request.body, nullptr, false);
    if (call.body.is_object()) {
      call.message = last_user_text(call.body);
      call.model = call.body.value("model", "");
      call.streamed = call.body.value("stream", false);
    }
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    answer_with(answer_(call), call.streamed, response);
  });
  // One request a connection: a connection kept open would hold the server's stop for
  // its idle time.
  stub_.server().set_keep_alive_max_count(1);
  stub_.start();
}

FakeChatProvider::FakeChatProvider(AppState& state, FakeAnswer answer) : FakeChatProvider(std::move(answer)) {
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    if (!store.settings.is_object()) store.settings = Json::object();
    store.settings["api_endpoint"] = endpoint();
    store.settings["model_name"] = "test-model";
  });
}

std::string FakeChatProvider::endpoint() const { return stub_.base_url() + "/v1"; }

std::vector<ProviderCall> FakeChatProvider::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

FakeAnswer answering(std::string text) {
  return [text = std::move(text)](const ProviderCall&) -> Result<std::string> { return text; };
}

}  // namespace vantor::testing
