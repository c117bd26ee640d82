// The HTTP the real program's listener reads, spoken to raw over loopback by a program
// that holds the listener's secret: requests whose framing is doubtful are refused
// before any channel runs, so no two readers of the same bytes can disagree on what was
// asked; and one program holding many idle connections locks nobody else out.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::assistant_daemon {
namespace {

using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

// Whether a memory holding `marker` was added: whether the call carrying it ran.
bool remembers(ShellDaemon& program, const std::string& marker) {
  // The list is searched as serialized text, so a marker must hold no character that JSON would
  // escape. It is a plain substring test: `framing-case-1` would also be found inside
  // `framing-case-18`.
  return program.invoke("memory:list", Json::object()).dump().find(marker) != std::string::npos;
}

// A call that adds a memory holding `marker`: whether it ran shows in the memory list.
std::string memory_add_body(const std::string& marker) {
  return Json{{"channel", "memory:add"}, {"payload", {{"content", marker}}}}.dump();
}

// `body` in two chunks and the last one.
std::string chunked(const std::string& body) {
  // The half rounds down, and a body under two bytes would give a first chunk of size zero, which
  // ends a chunked body early; callers pass whole JSON calls, which are far longer.
  const std::size_t half = body.size() / 2;
  // One size is written in lower-case hex and the other in upper case, so the reader has to take
  // both. A 55-byte body is split into 27 and 28 bytes, with the size lines `1b` and `1C`.
  return fmt::format("{:x}\r\n{}\r\n{:X}\r\n{}\r\n0\r\n\r\n", half, body.substr(0, half), body.size() - half,
                     body.substr(half));
}

// Each row sends a call that would add its own marker to memory, then checks the status and the
// memory list. The status alone would not do, since a call could run and still be answered with an
// error.
TEST(ListenerHttpHeadless, RequestsWithDoubtfulFramingAreRefusedBeforeAnythingRuns) {
  ShellDaemon program;
  ASSERT_TRUE(program.started.contains("ok")) << program.started;
  // The host, secret and request lines each end in their own CRLF, so a row can leave one out,
  // repeat it or reorder it by plain concatenation.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(program.port) + "\r\n";
  const std::string line = "POST /api/ipc/invoke HTTP/1.1\r\n";
  struct Case {
    std::string name;
    int status;
    bool runs;
    // The request for a call whose body is `body`.
    std::function<std::string(const std::string& body)> request;
  };
  const std::string& secret = program.secret_header;
  auto with_headers = [&](std::string headers) {
    // Captured by copy because `headers` is a parameter that is gone by the time the row is run.
    // The row lambdas below capture by reference instead, which holds because those locals outlive
    // `cases`.
    return [=](const std::string& body) { return line + host + secret + headers + "\r\n" + body; };
  };
  auto length = [](const std::string& body) { return std::to_string(body.size()); };
  // The refused rows answer 400 when the framing is malformed or contradictory and 501 when it
  // names a transfer coding the listener does not know. The value 18446744073709551616 is one past
  // the largest unsigned 64-bit number, so a parser that wrapped would read it as 0.
  const std::vector<Case> cases = {
      {"two differing lengths", 400, false,
       [&](const std::string& body) {
         // The space after the body backs the larger length too: with a 64-byte body, 64 and 65
         // bytes are both there to read. The refusal therefore comes from the disagreement and not
         // from a short read.
         return line + host + secret + "Content-Length: " + length(body) + "\r\nContent-Length: " +
                std::to_string(body.size() + 1) + "\r\n\r\n" + body + " ";
       }},
      {"length abc", 400, false, with_headers("Content-Length: abc\r\n")},
      {"length -1", 400, false, with_headers("Content-Length: -1\r\n")},
      {"length with a plus sign", 400, false,
       [&](const std::string& body) { return line + host + secret + "Content-Length: +" + length(body) + "\r\n\r\n" + body; }},
      {"length of 2^64", 400, false, with_headers("Content-Length: 18446744073709551616\r\n")},
      {"empty length", 400, false, with_headers("Content-Length: \r\n")},
      {"chunked with a length", 400, false,
       [&](const std::string& body) {
         // Either header would frame a request by itself; it is the pair that is refused. The next
         // row swaps their order, so neither the first nor the last header may win.
         return line + host + secret + "Transfer-Encoding: chunked\r\nContent-Length: " + length(body) + "\r\n\r\n" +
                chunked(body);
       }},
      {"length then chunked", 400, false,
       [&](const std::string& body) {
         return line + host + secret + "Content-Length: " + length(body) + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                chunked(body);
       }},
      {"unknown coding", 501, false, with_headers("Transfer-Encoding: gzip\r\n")},
      {"unknown coding before chunked", 501, false,
       [&](const std::string& body) {
         return line + host + secret + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked(body);
       }},
      {"chunked twice", 400, false,
       [&](const std::string& body) {
         return line + host + secret + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunked(body);
       }},
      {"no version", 400, false,
       [&](const std::string& body) {
         return "POST /api/ipc/invoke\r\n" + host + secret + "Content-Length: " + length(body) + "\r\n\r\n" + body;
       }},
      {"unknown version", 400, false,
       [&](const std::string& body) {
         return "POST /api/ipc/invoke HTTP/3.0\r\n" + host + secret + "Content-Length: " + length(body) + "\r\n\r\n" +
                body;
       }},
      {"extra token", 400, false,
       [&](const std::string& body) {
         return "POST /api/ipc/invoke HTTP/1.1 more\r\n" + host + secret + "Content-Length: " + length(body) +
                "\r\n\r\n" + body;
       }},
      {"space before a colon", 400, false,
       [&](const std::string& body) { return line + host + secret + "Content-Length : " + length(body) + "\r\n\r\n" + body; }},
      {"a foreign Host before the loopback one", 400, false,
       [&](const std::string& body) {
         // A reader that takes the first Host and one that takes the last would see different
         // hosts here. The row after it shows that two identical lines are refused as well.
         return line + "Host: evil.example\r\n" + host + secret + "Content-Length: " + length(body) + "\r\n\r\n" + body;
       }},
      {"two loopback Hosts", 400, false,
       [&](const std::string& body) {
         return line + host + host + secret + "Content-Length: " + length(body) + "\r\n\r\n" + body;
       }},
      {"no Host", 400, false,
       [&](const std::string& body) { return line + secret + "Content-Length: " + length(body) + "\r\n\r\n" + body; }},
      {"bytes past the length are no part of the body", 200, true,
       [&](const std::string& body) {
         // The length leaves out the ten trailing bytes. Were they taken into the body, it would
         // no longer be one JSON value and the call could not run.
         return line + host + secret + "Content-Length: " + length(body) + "\r\n\r\n" + body + "{\"more\":1}";
       }},
      {"a chunked body", 200, true,
       [&](const std::string& body) { return line + host + secret + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body); }},
  };
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const Case& row = cases[at];
    SCOPED_TRACE(row.name);
    const std::string marker = "framing-case-" + std::to_string(at);
    const RawAnswer answer = send_raw(program.port, row.request(memory_add_body(marker)), 30s);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    if (!row.runs) {
      EXPECT_FALSE(answer.json().value("error", "").empty()) << answer.body;
    }
    // Checked straight after the row's own request. With all rows sent first, `framing-case-1`
    // would match the stored `framing-case-18` and a refused row would look as if it had run.
    EXPECT_EQ(remembers(program, marker), row.runs);
  }

  // Two requests sent back to back: the first is answered and the connection closes,
  // the second is never read as a request of its own nor as the first one's body.
  const std::string first = memory_add_body("pipelined-first");
  const std::string second = memory_add_body("pipelined-second");
  RawAnswer pipelined = send_raw(
      program.port, line + host + secret + "Content-Length: " + length(first) + "\r\n\r\n" + first + line + host +
                        secret + "Content-Length: " + length(second) + "\r\n\r\n" + second,
      30s);
  EXPECT_EQ(pipelined.status, 200) << pipelined.body;
  EXPECT_EQ(pipelined.headers["connection"], "close");
  // If the second request were answered too, its status line would follow the first answer's bytes
  // and show up in this body.
  EXPECT_EQ(pipelined.body.find("HTTP/1.1"), std::string::npos) << "a second answer came on the connection";
  EXPECT_TRUE(remembers(program, "pipelined-first"));
  EXPECT_FALSE(remembers(program, "pipelined-second"));
  EXPECT_EQ(program.child->finish(30s), 0);
}

TEST(ListenerHttpHeadless, AProgramHoldingManyIdleConnectionsLocksNoOtherOut) {
  ShellDaemon program;
  ASSERT_TRUE(program.started.contains("ok")) << program.started;
  {
    // The holder lives until the inner block ends, so the five calls below are made while its
    // connections are open. All 200 must have opened first, or the calls would prove nothing.
    IdleConnectionHolder holder(program.port, 200);
    ASSERT_EQ(holder.opened(), 200);
    const std::string status =
        http_request("POST", "/api/ipc/invoke", program.port, program.secret_header, R"({"channel":"assistant:daemon-status"})");
    for (int call = 0; call < 5; ++call) {
      SCOPED_TRACE(call);
      const RawAnswer served = send_raw(program.port, status, 30s);
      EXPECT_EQ(served.status, 200) << served.body;
      // The port comes from the status payload, so a match shows that the channel ran and that a
      // bare 200 was not all that came back.
      EXPECT_EQ(served.json()["port"], program.port) << served.body;
    }
  }
  EXPECT_EQ(program.child->finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon
