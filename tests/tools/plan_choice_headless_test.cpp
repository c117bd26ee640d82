// The tools a round offers follow the session's metadata in `vantor --headless`: a send
// whose task hints change the plan's inputs offers what a program started afresh offers
// for the same hints, and a plain session's next round offers again what it offered
// before them. The model is a stub on 127.0.0.1 that keeps
// each streamed request; waits follow the program's events.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::tools::plan_choice_headless {
namespace {

// What a request offers: the tool lines of its system prompt and its function list.
struct Offered {
  std::string tool_lines;
  Json tools;
  bool operator==(const Offered&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Offered& offered) {
  return out << offered.tool_lines << "\n" << offered.tools.dump();
}

Offered offered_by(const Json& body) {
  Offered offered;
  const std::string prompt = body["messages"][0].value("content", "");
  const auto start = prompt.find("## Available tools");
  const auto end = prompt.find("\n\n", start);
  if (start != std::string::npos) offered.tool_lines = prompt.substr(start, end - start);
  offered.tools = body.value("tools", Json());
  return offered;
}

class RecordingModel {
 public:
  RecordingModel() {
    server_.server().Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      if (!body.value("stream", false)) {
        response.status = 400;  // titles and other plain requests
        response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
        return;
      }
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(body);
      }
      response.set_content(
          vantor::testing::sse_events(
              {Json{{"choices", {{{"delta", {{"content", "done"}}}, {"finish_reason", "stop"}}}}}.dump(), "[DONE]"}),
          "text/event-stream");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  Json last_body() {
    std::lock_guard lock(mutex_);
    return bodies_.empty() ? Json() : bodies_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<Json> bodies_;
  vantor::testing::StubServer server_;
};

void seed_home(const vantor::testing::TempHome& home, const std::string& endpoint) {
  const Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  vantor::testing::write_model_home(home, Json{{"settings", settings}});
}

// One round up to its "runtime:done"; what its request offered.
Offered ask(vantor::testing::HeadlessChild& child, RecordingModel& model, int id, const std::string& session,
            const Json& hints) {
  Json payload{{"sessionId", session}, {"message", "what can you do?"}};
  if (!hints.is_null()) payload["taskHints"] = hints;
  child.send_line(Json{{"id", id},
                       {"command", "ipc_send"},
                       {"args", {{"channel", "chat:send-message"}, {"payload", payload}}}}
                      .dump());
  while (true) {
    auto line = child.read_message(std::chrono::seconds(60));
    if (!line) {
      ADD_FAILURE() << "no runtime:done\n" << child.stderr_tail();
      return {};
    }
    if (line->value("event", "") == "runtime:event" && (*line)["payload"].is_object() &&
        (*line)["payload"].value("eventType", "") == "runtime:done") {
      return offered_by(model.last_body());
    }
  }
}

TEST(PlanChoiceHeadless, EachRoundOffersWhatTheSessionsMetadataNowAsksFor) {
  const std::vector<Json> hints = {
      Json{{"taskIntent", "image"}},
      Json{{"teamEscalation", "disabled"}},
      Json{{"allowedOperateActions", {"memory.list", "memory.search"}}},
      Json{{"allowedTools", {"resource", "workflow"}}},
  };

  // Afresh: each hint's round, in a session of its own, in a program that never built a
  // plan for it (after one plain round, so that its start-up is behind it).
  std::vector<Offered> fresh;
  {
    RecordingModel model;
    vantor::testing::TempHome home;
    seed_home(home, model.endpoint());
    for (std::size_t i = 0; i < hints.size(); ++i) {
      vantor::testing::HeadlessChild child(home);
      (void)ask(child, model, 1, "s-start", Json());
      fresh.push_back(ask(child, model, 2, "s-hinted-" + std::to_string(i), hints[i]));
      EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
    }
  }

  // One program: a plain session's round between the hinted sessions' rounds.
  RecordingModel model;
  vantor::testing::TempHome home;
  seed_home(home, model.endpoint());
  vantor::testing::HeadlessChild child(home);
  int id = 1;
  (void)ask(child, model, id++, "s-start", Json());
  const Offered plain = ask(child, model, id++, "s-plain", Json());
  ASSERT_FALSE(plain.tool_lines.empty());
  for (std::size_t i = 0; i < hints.size(); ++i) {
    SCOPED_TRACE(hints[i].dump());
    const Offered hinted = ask(child, model, id++, "s-hinted-" + std::to_string(i), hints[i]);
    EXPECT_NE(hinted, plain);
    EXPECT_EQ(hinted, fresh[i]);
    EXPECT_EQ(ask(child, model, id++, "s-plain", Json()), plain);
  }
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::tools::plan_choice_headless
