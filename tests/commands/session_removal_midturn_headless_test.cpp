// Deleting or clearing a chat while its answer still streams: the running turn stops,
// and nothing it would still have written brings the chat or its messages back, in the
// running program or after a restart. Driven through `vantor --headless` with a
// loopback model that streams its first words and then holds the answer back.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::commands::session_removal_midturn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TransportRawServer;

constexpr char kQuestion[] = "流式中的问题";
constexpr char kFirstWords[] = "第一段回答。";
constexpr char kRestOfAnswer[] = "迟到的其余回答。";

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string delta(const std::string& text, const Json& finish = nullptr) {
  return Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", finish}}}}}.dump();
}

// What the model's one streamed answer went through.
struct StreamWatch {
  std::atomic<bool> hung_up{false};
  std::atomic<bool> finished{false};
};

// Streams the first words, then holds the rest back until the program hangs up or, at
// the latest after `hold`, sends it and ends the answer as a model does.
TransportRawServer::Script held_answer(std::shared_ptr<StreamWatch> watch, std::chrono::milliseconds hold) {
  return [watch, hold](int socket, const testing::RawRequest& request) {
    if (request.body.find("\"stream\":true") == std::string::npos) {
      TransportRawServer::respond(
          socket, 200,
          Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "好"}}}, {"finish_reason", "stop"}}}}}
              .dump());
      return;
    }
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, testing::sse_events({delta(kFirstWords)}));
    const auto deadline = std::chrono::steady_clock::now() + hold;
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{socket, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      if (::recv(socket, buffer, sizeof buffer, 0) <= 0) {
        watch->hung_up = true;
        return;
      }
    }
    TransportRawServer::send_all(socket, testing::sse_events({delta(kRestOfAnswer), delta("", "stop"), "[DONE]"}));
    watch->finished = true;
  };
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The program's files (not its logs) that `keeps` picks.
template <typename Keeps>
std::vector<std::string> program_files(const testing::TempHome& home, Keeps keeps) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (path.find("/logs/") != std::string::npos || path.find("debug") != std::string::npos) continue;
    if (keeps(entry.path())) found.push_back(path);
  }
  return found;
}

std::vector<std::string> files_named_after(const testing::TempHome& home, const std::string& session_id) {
  return program_files(
      home, [&](const fs::path& path) { return path.filename().string().find(session_id) != std::string::npos; });
}

std::vector<std::string> files_holding(const testing::TempHome& home, const std::string& text) {
  return program_files(home, [&](const fs::path& path) { return read_text(path).find(text) != std::string::npos; });
}

Json ok_of(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// The titles of the listed sessions, by id.
std::map<std::string, std::string> listed_titles(testing::HeadlessChild& child, int& id) {
  std::map<std::string, std::string> titles;
  const Json listed = ok_of(child, id, "sessions:list", Json::object());
  for (const Json& item : listed.is_array() ? listed : Json::array()) {
    const Json session = item.value("chatSession", Json::object());
    titles[item.value("id", session.value("id", ""))] = session.value("title", "");
  }
  return titles;
}

// Every event the child sent so far: those kept while waiting for answers, then those
// read into `seen`.
std::string all_events(const testing::HeadlessChild& child, const std::vector<Json>& seen) {
  return Json(child.events()).dump() + Json(seen).dump();
}

// Reads messages into `seen` until `done` holds or the time is up; answers whether it held.
template <typename Done>
bool read_until(testing::HeadlessChild& child, std::vector<Json>& seen, Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (auto message = child.read_message(100ms)) seen.push_back(std::move(*message));
  }
  return done();
}

TEST(SessionRemovalMidTurnHeadless, ADeletedOrClearedChatStaysSoWhenItsStreamingAnswerWouldHaveEnded) {
  struct Case {
    const char* channel;
    bool session_stays;
  };
  for (const Case& c : {Case{"chat:delete-session", false}, Case{"chat:clear-messages", true}}) {
    SCOPED_TRACE(c.channel);
    // Held long enough that an unstopped turn is seen to go on; a stopped one hangs up
    // at once.
    auto watch = std::make_shared<StreamWatch>();
    TransportRawServer model({held_answer(watch, 8s)});
    testing::TempHome home;
    seed_home(home, model.base_url() + "/v1");
    std::string session_id;
    std::string other_id;
    {
      testing::HeadlessChild child(home);
      int id = 1;
      session_id = ok_of(child, id, "chat:create-session", "原始标题").value("id", "");
      other_id = ok_of(child, id, "chat:create-session", "另一个会话").value("id", "");
      ASSERT_FALSE(session_id.empty());
      const Json send{{"channel", "chat:send-message"},
                      {"payload", {{"sessionId", session_id}, {"message", kQuestion}}}};
      ASSERT_TRUE(child.request(id++, "ipc_send", send).contains("ok"));
      std::vector<Json> seen;
      ASSERT_TRUE(read_until(
          child, seen, [&] { return all_events(child, seen).find(kFirstWords) != std::string::npos; }, 60s))
          << all_events(child, seen);

      EXPECT_EQ(ok_of(child, id, c.channel, session_id).value("success", false), true);
      // The turn's request ends: hung up by a stopped turn, or answered whole to one that
      // went on (which then stores its answer and says so).
      (void)read_until(
          child, seen,
          [&] { return watch->hung_up || all_events(child, seen).find("chat.response_end") != std::string::npos; },
          60s);
      EXPECT_TRUE(watch->hung_up) << "the turn of the removed chat ran on to its end";
      // The page hears that the turn stopped, as after a cancel.
      EXPECT_NE(all_events(child, seen).find("chat.cancelled"), std::string::npos) << all_events(child, seen);
      // A turn that got its whole answer after all has written it within a moment.
      if (watch->finished) std::this_thread::sleep_for(2s);

      const auto titles = listed_titles(child, id);
      EXPECT_EQ(titles.count(session_id), c.session_stays ? 1u : 0u) << Json(titles).dump();
      if (c.session_stays) EXPECT_EQ(titles.at(session_id), "原始标题");
      EXPECT_EQ(titles.count(other_id), 1u);
      const Json messages = ok_of(child, id, "chat:get-messages", session_id);
      EXPECT_TRUE(messages.is_array() && messages.empty()) << messages;
      EXPECT_EQ(child.finish(30s), 0);
    }
    // Neither the question nor any of the answer is kept in a file.
    const std::vector<std::string> none;
    EXPECT_EQ(files_holding(home, kQuestion), none);
    EXPECT_EQ(files_holding(home, kFirstWords), none);
    if (!c.session_stays) EXPECT_EQ(files_named_after(home, session_id), none);

    testing::HeadlessChild restarted(home);
    int id = 1;
    const auto titles = listed_titles(restarted, id);
    EXPECT_EQ(titles.count(session_id), c.session_stays ? 1u : 0u) << Json(titles).dump();
    EXPECT_EQ(titles.count(other_id), 1u);
    const Json messages = ok_of(restarted, id, "chat:get-messages", session_id);
    EXPECT_TRUE(messages.is_array() && messages.empty()) << messages;
    EXPECT_EQ(restarted.finish(30s), 0);
  }
}

}  // namespace
}  // namespace vantor::commands::session_removal_midturn
