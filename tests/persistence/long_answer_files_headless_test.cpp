#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A long answer with what JSON text must escape or carry as it is: quotes, backslashes,
// line breaks, tabs, control characters, text that looks like an escape, characters of
// two, three and four bytes.
std::string awkward_answer(std::size_t bytes) {
  std::string answer;
  for (int line = 0; answer.size() < bytes; ++line) {
    answer += "第 " + std::to_string(line) + " 行: \"quoted\" back\\slash \\u0041 tab\there \x01\x1f\x7f é 😀 </script>\n";
  }
  return answer + "end";  // white space at the end of an answer is not kept
}

// The answer as an OpenAI-compatible provider streams it, in deltas of about
// `delta_bytes` that never split a character.
std::string openai_stream(const std::string& answer, std::size_t delta_bytes) {
  const auto chunk = [](const Json& delta, const Json& finish) {
    return "data: " +
           Json{{"id", "c"},
                {"object", "chat.completion.chunk"},
                {"model", "stub-model"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
               .dump() +
           "\n\n";
  };
  std::string body = chunk(Json{{"role", "assistant"}, {"content", ""}}, nullptr);
  for (std::size_t at = 0; at < answer.size();) {
    std::size_t end = std::min(answer.size(), at + delta_bytes);
    while (end < answer.size() && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80) ++end;
    body += chunk(Json{{"content", answer.substr(at, end - at)}}, nullptr);
    at = end;
  }
  return body + chunk(Json::object(), "stop") + "data: [DONE]\n\n";
}

// The bytes of a JSON file are the library's own text of what it holds, keys in the
// order they stand (indented files with two blanks, line files compact).
void expect_library_text(const fs::path& path, bool lines) {
  SCOPED_TRACE(path.filename().string());
  const std::string text = read_all(path);
  ASSERT_FALSE(text.empty());
  if (!lines) {
    EXPECT_TRUE(Ordered::parse(text).dump(2) == text);
    return;
  }
  ASSERT_EQ(text.back(), '\n');
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(Ordered::parse(line).dump() == line) << line.substr(0, 200);
    start = end + 1;
  }
}

// How often the answer stands whole, as a JSON string, anywhere in the file's values.
std::size_t answers_in(const Json& value, const std::string& answer) {
  if (value.is_string()) return value.get_ref<const std::string&>() == answer ? 1 : 0;
  std::size_t found = 0;
  if (value.is_structured()) {
    for (const auto& item : value) found += answers_in(item, answer);
  }
  return found;
}

std::size_t answers_in_file(const fs::path& path, bool lines, const std::string& answer) {
  const std::string text = read_all(path);
  if (!lines) return answers_in(Json::parse(text), answer);
  std::size_t found = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    found += answers_in(Json::parse(text.substr(start, end - start)), answer);
    start = end + 1;
  }
  return found;
}

// A home whose store speaks to `model` as its only endpoint; gives the store folder.
fs::path seed_home_for(const testing::TempHome& home, const testing::StubServer& model) {
  fs::create_directories(home.home() / ".vantor");
  const Json settings{{"api_endpoint", model.base_url() + "/v1"}, {"api_key", "sk-test"},
                      {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  const fs::path store = home.config() / "Vantor";
  fs::create_directories(store);
  std::ofstream(store / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(store / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  return store;
}

// After a long streamed answer every file that holds it (the session file, the artifact
// file, the runtime bundle and the transcript) holds it whole, in exactly the bytes the
// JSON library writes for the file's content.
TEST(LongAnswerFilesHeadless, EveryFileHoldsTheLongAnswerInTheLibrarysOwnBytes) {
  const std::string answer = awkward_answer(1u << 20);
  testing::StubServer model;
  const std::string body = openai_stream(answer, 100);
  model.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "text/event-stream");
  });
  model.start();
  testing::TempHome home;
  const fs::path store = seed_home_for(home, model);

  {
    testing::HeadlessChild child(home);
    child.request(1, "ipc_send",
                  Json{{"channel", "chat:send-message"},
                       {"payload", {{"sessionId", "session-long"}, {"message", "写长一点 \"quoted\""}}}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_line(std::chrono::milliseconds(500));
      if (!line) continue;
      ASSERT_EQ(line->find("chat.error"), std::string::npos) << line->substr(0, 2000);
      done = line->find("\"runtime:done\"") != std::string::npos;
    }
    ASSERT_TRUE(done);
    bool stored = false;
    std::string seen;
    for (int id = 2; !stored && std::chrono::steady_clock::now() < deadline; ++id) {
      const Json messages = child.request(
          id, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "session-long"}}, std::chrono::seconds(30));
      for (const Json& message : messages.value("ok", Json::array())) {
        if (message.value("role", "") == "assistant") seen = message.value("content", "");
        stored = stored || (message.value("role", "") == "assistant" && message.value("content", Json()) == answer);
      }
      if (!stored) child.read_line(std::chrono::milliseconds(200));
    }
    const auto differ = std::mismatch(seen.begin(), seen.end(), answer.begin(), answer.end());
    ASSERT_TRUE(stored) << seen.size() << " of " << answer.size() << " bytes, first difference at "
                        << (differ.first - seen.begin()) << ": "
                        << seen.substr(std::max<std::ptrdiff_t>(0, differ.first - seen.begin() - 20), 60);
    // The files are looked at once the program has ended: its last save is then done.
    ASSERT_EQ(child.finish(std::chrono::seconds(60)), 0);
  }

  struct File {
    fs::path path;
    bool lines;
    std::size_t answers;  // the message and its transcript record, or the message alone
  };
  const File files[] = {
      {store / "sessions" / "session-long.jsonl", true, 2},
      {store / "session-artifacts" / "session-long.json", false, 2},
      {store / "session-bundles" / "session-long.json", false, 1},
      {store / "session-transcripts" / "session-long.jsonl", true, 1},
  };
  for (const File& file : files) {
    SCOPED_TRACE(file.path.string());
    ASSERT_TRUE(fs::exists(file.path));
    expect_library_text(file.path, file.lines);
    EXPECT_EQ(answers_in_file(file.path, file.lines, answer), file.answers);
  }
}

// The first line of a session file as JSON.
Json session_line(const fs::path& path) {
  const std::string text = read_all(path);
  return Json::parse(text.substr(0, text.find('\n')));
}

// A session that holds a long answer and is then edited so that its record keeps its
// length (a title of as many bytes) between two saves: every save still writes the
// record as it stands, and the long answer stays whole in every file.
TEST(LongAnswerFilesHeadless, AnEditThatKeepsTheRecordsLengthReachesTheFiles) {
  const std::string answer = awkward_answer(256u << 10);
  testing::StubServer model;
  const std::string body = openai_stream(answer, 4096);
  model.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "text/event-stream");
  });
  model.start();
  testing::TempHome home;
  const fs::path store = seed_home_for(home, model);
  const fs::path session_file = store / "sessions" / "session-edit.jsonl";
  const std::string first_title = "标题一号";
  const std::string second_title = "标题二号";
  ASSERT_EQ(first_title.size(), second_title.size());

  {
    testing::HeadlessChild child(home);
    child.request(1, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-edit"}, {"message", "写长一点"}}}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_line(std::chrono::milliseconds(500));
      if (line) done = line->find("\"runtime:done\"") != std::string::npos;
    }
    ASSERT_TRUE(done);
    int id = 2;
    // Waits until the session file's record carries `title` and the answer is in.
    auto wait_for_title = [&](const std::string& title) {
      while (std::chrono::steady_clock::now() < deadline) {
        std::error_code missing;
        if (fs::exists(session_file, missing)) {
          const std::string text = read_all(session_file);
          if (!text.empty() && text.back() == '\n' && session_line(session_file).value("title", "") == title &&
              answers_in_file(session_file, true, answer) == 2) {
            return true;
          }
        }
        child.read_line(std::chrono::milliseconds(100));
      }
      return false;
    };
    const Json renamed = child.request(
        id++, "ipc_invoke",
        Json{{"channel", "chat:rename-session"}, {"payload", {{"sessionId", "session-edit"}, {"title", first_title}}}});
    ASSERT_TRUE(renamed.contains("ok")) << renamed;
    ASSERT_TRUE(wait_for_title(first_title));
    const std::string before = read_all(session_file);
    const Json renamed_again = child.request(
        id++, "ipc_invoke",
        Json{{"channel", "chat:rename-session"}, {"payload", {{"sessionId", "session-edit"}, {"title", second_title}}}});
    ASSERT_TRUE(renamed_again.contains("ok")) << renamed_again;
    EXPECT_TRUE(wait_for_title(second_title));
    ASSERT_EQ(child.finish(std::chrono::seconds(60)), 0);
    EXPECT_EQ(read_all(session_file).size(), before.size());
  }

  EXPECT_EQ(session_line(session_file).value("title", ""), second_title);
  expect_library_text(session_file, true);
  EXPECT_EQ(answers_in_file(session_file, true, answer), 2u);
  const fs::path artifacts = store / "session-artifacts" / "session-edit.json";
  expect_library_text(artifacts, false);
  EXPECT_EQ(answers_in_file(artifacts, false, answer), 2u);
  const Json index = Json::parse(read_all(store / "sessions" / "index.json"));
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].value("title", ""), second_title);
}

}  // namespace
}  // namespace vantor::persistence
