/*
 * Builds Server-Sent Events text and wraps it in scripts that a raw server runs, one per
 * connection. Both scripts send the response head first and then all events as one text. They
 * differ in when they return: at once, which lets the server close the socket, or after a wait
 * that holds it open.
 */
#include "support/sse_replay.h"

#include <thread>

#include "base/json.h"

namespace vantor::testing {

std::string sse_events(const std::vector<std::string>& payloads) {
  std::string text;
  for (const auto& payload : payloads) text += "data: " + payload + "\n\n";
  return text;
}

std::string openai_answer_events(const std::string& answer) {
  // The answer chunk passes null as its finish reason; the closing chunk has an empty delta and
  // "stop".
  const auto chunk = [](Json delta, Json finish) {
    return Json{{"id", "c"},
                {"object", "chat.completion.chunk"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
        .dump();
  };
  return sse_events({chunk(Json{{"role", "assistant"}, {"content", answer}}, nullptr), chunk(Json::object(), "stop"),
                     "[DONE]"});
}

TransportRawServer::Script sse_replay(std::vector<std::string> payloads, int status) {
  return [payloads = std::move(payloads), status](int socket, const RawRequest&) {
    TransportRawServer::start_stream(socket, status);
    TransportRawServer::send_all(socket, sse_events(payloads));
  };
}

TransportRawServer::Script sse_replay_then_stall(std::vector<std::string> payloads,
                                                 std::shared_ptr<std::atomic<bool>> release) {
  return [payloads = std::move(payloads), release](int socket, const RawRequest&) {
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, sse_events(payloads));
    // The script runs on the server's own thread, so this bound also lets the server's destructor
    // join when `release` is never set.
    for (int i = 0; i < 1000 && !release->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
}

}  // namespace vantor::testing
