// What a server asks the user during a call, against the reference server over stdio
// and streamable HTTP: the ask reaches the page as an event carrying the form's
// defaults, the user's answer goes back through the answering channel (checked against
// the form first), and an ask nobody answers lapses as "cancel" within the call's limit.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json_text.h"
#include "mcp/mcp_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program spoken to line by line, so a call can stay open while the user answers.
class Program {
 public:
  explicit Program(const testing::TempHome& home) : child_(home) {}

  int send(const std::string& channel, const Json& payload) {
    const int id = ++next_id_;
    child_.send_line(dump_compact(
        Json{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}}));
    return id;
  }
  // The first line seen (now or before) that `wanted` takes.
  Json wait_for(const std::function<bool(const Json&)>& wanted, std::chrono::seconds limit = 60s) {
    const std::int64_t deadline = monotonic_ms() + std::chrono::milliseconds(limit).count();
    for (std::size_t seen = 0;; ++seen) {
      while (seen >= lines_.size()) {
        const std::int64_t left = deadline - monotonic_ms();
        if (left <= 0) return Json();
        if (auto line = child_.read_message(std::chrono::milliseconds(left))) lines_.push_back(std::move(*line));
      }
      if (wanted(lines_[seen])) return lines_[seen];
    }
  }
  Json answer(int id) {
    return wait_for([id](const Json& line) { return line.contains("id") && line["id"] == id && !line.contains("event"); });
  }
  Json event(const std::string& name, std::size_t after = 0) {
    std::size_t index = 0;
    return wait_for([&](const Json& line) { return line.value("event", "") == name && index++ >= after; });
  }
  Json call(const std::string& channel, const Json& payload) { return answer(send(channel, payload)); }
  int finish() { return child_.finish(30s); }

 private:
  testing::HeadlessChild child_;
  std::vector<Json> lines_;
  int next_id_ = 0;
};

std::string server_id_of(const Json& added) { return added["ok"]["server"]["id"].get<std::string>(); }

Json ask_tool(const std::string& server_id) {
  return Json{{"serverId", server_id},
              {"method", "tools/call"},
              {"params", {{"name", "trigger-elicitation-request"}, {"arguments", Json::object()}}}};
}

std::string text_of(const Json& answer) { return dump_compact(answer["ok"]["response"]); }

// The accept, refusal of a wrong answer, decline and lapse, on whichever transport the
// server was added with.
void walk_the_answers(Program& program, const std::string& id) {
  // Accept: the form arrives with the defaults applied; a wrong answer is refused and
  // the ask keeps waiting; the right one reaches the server.
  const int first = program.send("mcp:call", ask_tool(id));
  Json shown = program.event("mcp:elicitation-required");
  ASSERT_TRUE(shown.is_object()) << "no form was shown";
  const Json form = shown["payload"]["elicitation"];
  EXPECT_EQ(form["message"], "Please provide inputs for the following fields:");
  EXPECT_EQ(form["serverName"], "everything");
  EXPECT_EQ(form["content"]["integer"], 42);
  EXPECT_EQ(form["content"]["number"], 3.14);
  EXPECT_EQ(form["content"]["firstLine"], "It was a dark and stormy night.");
  EXPECT_EQ(form["content"]["untitledMultipleSelectEnum"], Json::array({"Guitar"}));
  EXPECT_EQ(form["content"]["titledSingleSelectEnum"], "hero-1");
  EXPECT_FALSE(form["content"].contains("name"));  // no default: the user fills it in
  // The fields come in the order the server wrote them, which the sorted keys of the
  // schema lose.
  EXPECT_EQ(form.value("fieldOrder", Json()), Json::array({"name", "check", "firstLine", "email", "homepage", "birthdate", "integer",
                                             "number", "untitledSingleSelectEnum", "untitledMultipleSelectEnum",
                                             "titledSingleSelectEnum", "titledMultipleSelectEnum", "legacyTitledEnum"}));

  struct Wrong {
    Json content;
    std::string says;
  };
  const std::vector<Wrong> wrong = {
      {form["content"], "`name` is required"},
      {Json{{"name", "Ada"}, {"integer", 500}}, "`integer` must be at most 100"},
      {Json{{"name", "Ada"}, {"email", "not-an-address"}}, "`email` is not a valid email"},
      {Json{{"name", "Ada"}, {"titledSingleSelectEnum", "hero-9"}}, "not one of the offered choices"},
      {Json{{"name", "Ada"}, {"untitledMultipleSelectEnum", Json::array()}}, "at least 1 choices"},
      {Json{{"name", "Ada"}, {"password", "x"}}, "`password` was not asked for"},
  };
  for (const Wrong& answer : wrong) {
    const Json refused =
        program.call("mcp:elicitation-answer", Json{{"id", form["id"]}, {"action", "accept"}, {"content", answer.content}});
    ASSERT_TRUE(refused.contains("error")) << refused;
    EXPECT_NE(dump_compact(refused["error"]).find(answer.says), std::string::npos) << refused;
  }
  Json content = form["content"];
  content["name"] = "Ada Lovelace";
  const Json taken =
      program.call("mcp:elicitation-answer", Json{{"id", form["id"]}, {"action", "accept"}, {"content", content}});
  ASSERT_TRUE(taken.contains("ok")) << taken;
  const Json accepted = program.answer(first);
  EXPECT_NE(text_of(accepted).find("Name: Ada Lovelace"), std::string::npos) << accepted;
  EXPECT_NE(text_of(accepted).find("Favorite Integer: 42"), std::string::npos) << accepted;
  // An ask answered once is not answered again.
  const Json again = program.call("mcp:elicitation-answer", Json{{"id", form["id"]}, {"action", "decline"}});
  EXPECT_TRUE(again.contains("error")) << again;

  // Decline.
  const int second = program.send("mcp:call", ask_tool(id));
  const Json declined_form = program.event("mcp:elicitation-required", 1)["payload"]["elicitation"];
  ASSERT_TRUE(program.call("mcp:elicitation-answer", Json{{"id", declined_form["id"]}, {"action", "decline"}})
                  .contains("ok"));
  EXPECT_NE(text_of(program.answer(second)).find("User declined"), std::string::npos);

  // Nobody answers: the ask lapses as "cancel" once the call's limit passes (the server
  // does not stop the clock for forms), as the form's end told the page, and the page is
  // told that it ended.
  const int third = program.send("mcp:call", ask_tool(id));
  const Json lapsed_form = program.event("mcp:elicitation-required", 2)["payload"]["elicitation"];
  ASSERT_TRUE(lapsed_form.is_object());
  EXPECT_LE(lapsed_form["expiresAt"].get<std::int64_t>(), now_ms() + 5000) << lapsed_form;
  const Json ended = program.wait_for([&](const Json& line) {
    return line.value("event", "") == "mcp:elicitation-ended" && line["payload"]["id"] == lapsed_form["id"];
  });
  ASSERT_TRUE(ended.is_object()) << "the unanswered form never lapsed";
  EXPECT_EQ(ended["payload"]["action"], "cancel");
  (void)program.answer(third);
  EXPECT_EQ(program.call("mcp:elicitation-pending", Json::object())["ok"]["elicitations"], Json::array());
}

TEST(McpElicitationHeadless, TheUserAnswersTheReferenceServersFormOverStdio) {
  ASSERT_TRUE(fs::exists(test_support::everything_server_entry()))
      << "The MCP reference server is not installed; run scripts/setup to install it.";
  testing::TempHome home;
  Program program(home);
  const Json added = program.call("mcp:add", Json{{"name", "everything"},
                                                  {"command", "node"},
                                                  {"args", {test_support::everything_server_entry().string(), "stdio"}},
                                                  {"startupTimeoutMs", 30000},
                                                  {"toolTimeoutMs", 5000},
                                                  {"elicitationPausesTimeout", false}});
  ASSERT_TRUE(added.contains("ok")) << added;
  walk_the_answers(program, server_id_of(added));
  EXPECT_EQ(program.finish(), 0);
}

TEST(McpElicitationHeadless, TheUserAnswersTheReferenceServersFormOverStreamableHttp) {
  ASSERT_TRUE(fs::exists(test_support::everything_server_entry()))
      << "The MCP reference server is not installed; run scripts/setup to install it.";
  const int port = test_support::free_loopback_port();
  auto server = test_support::start_streamable_reference_server(port);
  ASSERT_TRUE(server) << server.error();
  testing::TempHome home;
  Program program(home);
  const Json added = program.call("mcp:add", Json{{"name", "everything"},
                                                  {"transport", "streamable-http"},
                                                  {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                                                  {"toolTimeoutMs", 5000},
                                                  {"elicitationPausesTimeout", false}});
  ASSERT_TRUE(added.contains("ok")) << added;
  walk_the_answers(program, server_id_of(added));
  EXPECT_EQ(program.finish(), 0);
}

// With the server's elicitationPausesTimeout on (its default), the call's clock stands
// still while the form waits: the user answers well after the tool's limit and the call
// completes with that answer; the form tells the page it may wait the longest wait.
void answer_after_the_limit(Program& program, const std::string& id, std::size_t forms_before) {
  const int call = program.send("mcp:call", ask_tool(id));
  const Json form = program.event("mcp:elicitation-required", forms_before)["payload"]["elicitation"];
  ASSERT_TRUE(form.is_object()) << "no form was shown";
  EXPECT_GT(form["expiresAt"].get<std::int64_t>(), now_ms() + 9 * 60 * 1000) << form;
  // The user takes longer than the call's whole limit (1 s) to answer.
  const auto ended = [&](const Json& line) {
    return line.value("event", "") == "mcp:elicitation-ended" && line["payload"]["id"] == form["id"];
  };
  for (const std::int64_t answer_at = monotonic_ms() + 2500; monotonic_ms() < answer_at;) {
    ASSERT_TRUE(program.wait_for(ended, 1s).is_null()) << "the form lapsed while the user was still answering";
  }
  Json content = form["content"];
  content["name"] = "Grace Hopper";
  ASSERT_TRUE(program.call("mcp:elicitation-answer", Json{{"id", form["id"]}, {"action", "accept"}, {"content", content}})
                  .contains("ok"));
  const Json answered = program.answer(call);
  EXPECT_EQ(answered["ok"].value("success", false), true) << answered;
  EXPECT_NE(text_of(answered).find("Name: Grace Hopper"), std::string::npos) << answered;
}

TEST(McpElicitationHeadless, AFormAnsweredAfterTheToolLimitCompletesTheCallWhenTheServerPausesForForms) {
  ASSERT_TRUE(fs::exists(test_support::everything_server_entry()))
      << "The MCP reference server is not installed; run scripts/setup to install it.";
  const int port = test_support::free_loopback_port();
  auto server = test_support::start_streamable_reference_server(port);
  ASSERT_TRUE(server) << server.error();
  testing::TempHome home;
  Program program(home);
  std::size_t forms = 0;
  for (const Json& transport : {Json{{"command", "node"},
                                     {"args", {test_support::everything_server_entry().string(), "stdio"}},
                                     {"startupTimeoutMs", 30000}},
                                Json{{"transport", "streamable-http"},
                                     {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}}}) {
    SCOPED_TRACE(transport.dump());
    Json server_settings = transport;
    server_settings["name"] = transport.contains("url") ? "everything-http" : "everything";
    server_settings["toolTimeoutMs"] = 1000;
    const Json added = program.call("mcp:add", server_settings);
    ASSERT_TRUE(added.contains("ok")) << added;
    answer_after_the_limit(program, server_id_of(added), forms++);
  }
  EXPECT_EQ(program.finish(), 0);
}

}  // namespace
}  // namespace vantor::mcp
