#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "support/stub_server.h"
#include "tools/web_access/web_fetch.h"

namespace vantor::tools::web_access::web_test {

// A page that lists every kind of anchor the link extraction must sort out.
inline constexpr std::string_view kLinkPage =
    "<html><head><title> Site &amp; Co </title><script>var s = '<p>hidden</p>';</script></head>"
    "<body><h1>Welcome</h1><p>First&nbsp;line</p>"
    "<a href=\"/docs?x=1\">Docs <b>here</b></a>"
    "<a href='other.html'>Other</a>"
    "<a href=\"mailto:someone@example.com\">Mail</a>"
    "<a href=\"javascript:void(0)\">Script</a>"
    "<a href=\"http://localhost/admin\">Admin</a>"
    "<a href=\"http://10.0.0.1/\">Router</a>"
    "<a href=\"https://Public.Example/a/../b\">Public</a>"
    "</body></html>";

// The web as a test sees it: the loopback stub plays "site.test" (and whatever other
// names `names` maps), which the fetch may reach on the stub's port only. Every request
// the stub answers is counted by path.
class WebTestSite {
 public:
  WebTestSite() {
    auto& server = stub.server();
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kLinkPage), "text/html; charset=utf-8");
    });
    server.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("  line one\r\n\r\n\r\n\r\nline\t\t two  \n", "text/plain");
    });
    // N letters "a".
    server.Get("/letters/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1].str()), 'a'), "text/plain");
    });
    // N bytes: "ok", spaces, "END".
    server.Get("/spaced/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("ok" + std::string(std::stoul(req.matches[1].str()) - 5, ' ') + "END", "text/plain");
    });
    server.Get("/anchors", [](const httplib::Request&, httplib::Response& res) {
      std::string html;
      for (int i = 0; i < 100; ++i) html += "<a href=\"/n" + std::to_string(i) + "\">n" + std::to_string(i) + "</a>";
      res.set_content(html, "text/html");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html><title>Not here</title>gone</html>", "text/html");
    });
    server.Get("/odd-type", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Type", "text/\xC3\xA9");
      res.body = "<!DOCTYPE html><p>a</p><p>b</p>";
    });
    server.Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/hop/" + std::to_string(std::stoi(req.matches[1].str()) + 1));
    });
    server.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("to"));
    });
    server.Get("/secret", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      const std::lock_guard lock(mutex);
      ++hits[req.path];
      return httplib::Server::HandlerResponse::Unhandled;
    });
    stub.start();
    names["site.test"] = {http_utils::IpAddress::ipv4(0x7F000001)};
    http_utils::allow_loopback_port_for_tests(static_cast<std::uint16_t>(stub.port()));
    set_host_resolver_for_tests([this](const std::string& host, std::uint16_t) -> Result<std::vector<http_utils::IpAddress>> {
      const std::lock_guard lock(mutex);
      resolved.push_back(host);
      if (auto rebinding = rebinds.find(host); rebinding != rebinds.end() && !rebinding->second.empty()) {
        std::vector<http_utils::IpAddress> answer = {rebinding->second.front()};
        rebinding->second.erase(rebinding->second.begin());
        return answer;
      }
      const auto found = names.find(host);
      if (found == names.end()) return fail("Name or service not known");
      return found->second;
    });
  }
  ~WebTestSite() {
    set_host_resolver_for_tests(nullptr);
    http_utils::allow_loopback_port_for_tests(std::nullopt);
  }

  // "http://<host>:<stub port><path>"
  std::string url(std::string_view path, std::string_view host = "site.test") const {
    return "http://" + std::string(host) + ":" + std::to_string(stub.port()) + std::string(path);
  }
  int hits_of(const std::string& path) {
    const std::lock_guard lock(mutex);
    return hits[path];
  }
  int total_hits() {
    const std::lock_guard lock(mutex);
    int total = 0;
    for (const auto& [path, count] : hits) total += count;
    return total;
  }

  testing::StubServer stub;
  std::mutex mutex;
  std::map<std::string, std::vector<http_utils::IpAddress>> names;
  // Names that answer a different address on each resolution, in this order.
  std::map<std::string, std::vector<http_utils::IpAddress>> rebinds;
  std::vector<std::string> resolved;
  std::map<std::string, int> hits;
};

}  // namespace vantor::tools::web_access::web_test
