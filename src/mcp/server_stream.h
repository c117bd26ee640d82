#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace vantor::mcp {

class McpAbortSignal;

// The event stream a streamable-HTTP server of a stateful revision keeps for messages
// that belong to no request of ours: a GET of its URL with the session's headers, held
// open on a thread of its own while the session lasts. The server's requests that
// arrive on it are answered through the abort signal's handler, each answer POSTed
// back; its notifications are passed over. A server that offers no such stream (405,
// or any answer that is not an event stream) is not asked again by this listener; one
// whose stream ends is asked again after a moment.
class McpServerStreamListener {
 public:
  McpServerStreamListener(std::string url, std::vector<std::string> headers, std::shared_ptr<McpAbortSignal> abort);
  ~McpServerStreamListener();
  McpServerStreamListener(const McpServerStreamListener&) = delete;
  McpServerStreamListener& operator=(const McpServerStreamListener&) = delete;

 private:
  void run();

  std::string url_;
  std::vector<std::string> headers_;  // the session's: token, session id, revision
  std::shared_ptr<McpAbortSignal> abort_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// POSTs `message` (an answer to a server request) to `url` with the session's headers;
// whether the server took it (a 2xx status).
bool post_mcp_answer(const std::string& url, const std::vector<std::string>& headers, const Json& message);

}  // namespace vantor::mcp
