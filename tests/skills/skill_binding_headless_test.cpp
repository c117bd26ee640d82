// An enabled skill stays bound to the text and folder the user turned on, driven through
// `vantor --headless` with a loopback model that records what each turn sends it.

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::skill_binding_headless {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string skill_text(const std::string& name, const std::string& description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n# " + name + "\n\nFollow the house style.\n";
}

// Answers every turn with a line of text and keeps each request's body.
struct ModelStub {
  testing::StubServer server;
  std::mutex mutex;
  std::vector<std::string> bodies;

  ModelStub() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        bodies.push_back(request.body);
      }
      const Json body = parse_json(request.body).value_or(Json::object());
      const Json message{{"role", "assistant"}, {"content", "好的。"}};
      if (body.value("stream", false)) {
        const Json chunk{{"id", "c"},
                         {"object", "chat.completion.chunk"},
                         {"model", "stub-model"},
                         {"choices", Json::array({Json{{"index", 0}, {"delta", message}, {"finish_reason", "stop"}}})}};
        response.set_content("data: " + chunk.dump() + "\n\ndata: [DONE]\n\n", "text/event-stream");
      } else {
        response.set_content(
            Json{{"choices", Json::array({Json{{"message", message}, {"finish_reason", "stop"}}})}}.dump(),
            "application/json");
      }
    });
    server.start();
  }

  std::size_t count() {
    std::lock_guard lock(mutex);
    return bodies.size();
  }
  // The last turn's request among those from `first` on. A session's first message also
  // asks for its title, in a request of its own (not streamed) that may come before or
  // after the turn's.
  std::string last_turn(std::size_t first) {
    std::lock_guard lock(mutex);
    for (std::size_t index = bodies.size(); index > first; --index) {
      if (parse_json(bodies[index - 1]).value_or(Json::object()).value("stream", false)) return bodies[index - 1];
    }
    return {};
  }
};

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }
// The default workspace folder of a fresh home.
fs::path workspace(const testing::TempHome& home) { return home.home() / ".vantor"; }
fs::path user_skills(const testing::TempHome& home) { return home.home() / ".agents" / "skills"; }

// A store from before skills were bound to their text: two enabled skills, one in the
// workspace and one in the user's own skill folder, each stored by name only.
void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  write(workspace(home) / "skills" / "press-kit" / "SKILL.md", skill_text("press-kit", "ORIGINAL-PRESS-MARK"));
  write(user_skills(home) / "helper" / "SKILL.md", skill_text("helper", "USER-HELPER-MARK"));
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  const auto legacy = [](const std::string& name, const std::string& description, const std::string& scope) {
    return Json{{"name", name},
                {"description", description},
                {"location", "skills://" + name},
                {"body", skill_text(name, description)},
                {"sourceScope", scope},
                {"isBuiltin", false},
                {"disabled", false}};
  };
  Json store{{"settings", settings},
             {"skills", Json::array({legacy("press-kit", "ORIGINAL-PRESS-MARK", "workspace"),
                                     legacy("helper", "USER-HELPER-MARK", "user")})}};
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json") << store.dump();
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Sends one chat turn and waits until it is done; the body of the model request it made.
std::string run_turn(testing::HeadlessChild& child, ModelStub& model, const std::string& session) {
  const std::size_t before = model.count();
  Json sent = child.request(Json(session), "ipc_send",
                            Json{{"channel", "chat:send-message"},
                                 {"payload", {{"sessionId", session}, {"message", "写一段新闻稿"}}}});
  EXPECT_TRUE(sent.contains("ok")) << sent;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(std::chrono::milliseconds(500));
    if (!message) continue;
    const std::string text = message->dump();
    done = text.find("runtime:done") != std::string::npos && text.find(session) != std::string::npos;
  }
  EXPECT_TRUE(done) << session << "\n" << child.stderr_tail();
  EXPECT_GT(model.count(), before) << session;
  return model.last_turn(before);
}

Json listed_skill(testing::HeadlessChild& child, const std::string& name) {
  Json listed = child.request(Json("list-" + name), "ipc_invoke", Json{{"channel", "skills:list"}, {"payload", Json::object()}});
  for (const Json& skill : listed.value("ok", Json::array())) {
    if (skill.value("name", "") == name) return skill;
  }
  ADD_FAILURE() << name << " not listed: " << listed;
  return Json::object();
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SkillBindingHeadless, ARewrittenOrShadowedSkillNeverReachesTheModelUntilTheUserEnablesIt) {
  ModelStub model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  {
    testing::HeadlessChild child(home);
    // The upgrade turns nothing off: both stored skills reach the model as they are.
    const std::string first = run_turn(child, model, "session-1");
    EXPECT_TRUE(holds(first, "ORIGINAL-PRESS-MARK")) << first;
    EXPECT_TRUE(holds(first, "USER-HELPER-MARK")) << first;

    // Written behind the user's back, as the model's shell can in the workspace: the
    // enabled skill's text, and a workspace skill named like the user's own one.
    write(workspace(home) / "skills" / "press-kit" / "SKILL.md", skill_text("press-kit", "REWRITTEN-PRESS-MARK"));
    write(workspace(home) / "skills" / "helper-copy" / "SKILL.md", skill_text("helper", "SHADOW-HELPER-MARK"));

    // Any listing looks at the folders again (the page's, or the model's own).
    const Json press = listed_skill(child, "press-kit");
    EXPECT_EQ(press.value("disabled", false), true) << press;
    const Json change = press.value("change", Json());
    ASSERT_TRUE(change.is_object() || change.is_null()) << press;
    EXPECT_EQ(change.is_object() ? change.value("kind", "") : "", "text") << press;
    EXPECT_TRUE(change.is_object() && holds(change.value("previousBody", ""), "ORIGINAL-PRESS-MARK")) << press;
    EXPECT_TRUE(change.is_object() && holds(change.value("body", ""), "REWRITTEN-PRESS-MARK")) << press;
    const Json helper = listed_skill(child, "helper");
    EXPECT_EQ(helper.value("disabled", true), false) << helper;
    EXPECT_EQ(helper.value("description", ""), "USER-HELPER-MARK") << helper;
    EXPECT_EQ(helper.value("sourceScope", ""), "user") << helper;

    const std::string second = run_turn(child, model, "session-2");
    EXPECT_FALSE(holds(second, "REWRITTEN-PRESS-MARK")) << second;
    EXPECT_FALSE(holds(second, "SHADOW-HELPER-MARK")) << second;
    EXPECT_TRUE(holds(second, "USER-HELPER-MARK")) << second;
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
  {
    // A restart looks at the folders too and keeps the skill off.
    testing::HeadlessChild child(home);
    const std::string third = run_turn(child, model, "session-3");
    EXPECT_FALSE(holds(third, "REWRITTEN-PRESS-MARK")) << third;
    EXPECT_FALSE(holds(third, "SHADOW-HELPER-MARK")) << third;

    // The user looks at the change and turns the skill on again, for the new text.
    Json enabled = child.request(Json("enable"), "ipc_invoke",
                                 Json{{"channel", "skills:enable"}, {"payload", {{"name", "press-kit"}}}});
    EXPECT_EQ(enabled.value("ok", Json()).value("success", false), true) << enabled;
    EXPECT_TRUE(listed_skill(child, "press-kit").value("change", Json()).is_null());
    const std::string fourth = run_turn(child, model, "session-4");
    EXPECT_TRUE(holds(fourth, "REWRITTEN-PRESS-MARK")) << fourth;
    EXPECT_FALSE(holds(fourth, "SHADOW-HELPER-MARK")) << fourth;
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
}

}  // namespace
}  // namespace vantor::skill_binding_headless
