#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"
#include "tools/web_access/web_fetch.h"

namespace vantor::tools::app_cli {

Result<Json> handle_web(const Words& words, const Json& payload) {
  const std::string action = words.empty() ? "fetch" : words.front();
  if (action == "get" || action == "read" || action == "fetch") {
    auto request = web_access::read_web_fetch_request(payload);
    if (!request) return fail(std::move(request.error()));
    return web_access::fetch(*request);
  }
  if (action == "search") {
    return fail(R"(web search is not available; provide a URL and use Read(path="https://..."))");
  }
  return fail("unsupported web action: " + action);
}

}  // namespace vantor::tools::app_cli
