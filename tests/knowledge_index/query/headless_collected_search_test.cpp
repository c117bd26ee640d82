// One search over everything the creator collected, through the real program: notes and
// web clips she saved, a folder of documents she registered, a note's transcript, a saved
// video's subtitles and a media item's caption, each found by a word of its text, by the
// knowledge screen's search and by the agent's knowledge tool alike.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/pdf_fixture.h"
#include "knowledge_world.h"
#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/stub_server.h"

namespace vantor::knowledge_index::query {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays a model that answers the first request with one knowledge search and the next
// with text, keeping the tool result it was sent.
struct SearchingModel {
  vantor::testing::StubServer server;
  std::mutex mutex;
  int calls = 0;
  std::string tool_result;
  Json arguments;

  explicit SearchingModel(Json tool_arguments) : arguments(std::move(tool_arguments)) {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      int call = 0;
      {
        std::lock_guard lock(mutex);
        call = calls++;
        for (const Json& message : body.value("messages", Json::array())) {
          if (message.value("role", "") == "tool" && message["content"].is_string()) tool_result = message["content"];
        }
      }
      Json delta{{"role", "assistant"}, {"content", "好的。"}};
      std::string finish = "stop";
      if (call == 0) {
        delta = Json{{"role", "assistant"},
                     {"tool_calls", Json::array({Json{{"index", 0},
                                                      {"id", "call-1"},
                                                      {"type", "function"},
                                                      {"function", {{"name", "Search"}, {"arguments", arguments.dump()}}}}})}};
        finish = "tool_calls";
      }
      const auto chunk = [](Json d, Json f) {
        return "data: " +
               Json{{"id", "c"},
                    {"object", "chat.completion.chunk"},
                    {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", f}}})}}
                   .dump() +
               "\n\n";
      };
      response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    server.start();
  }
  int requests() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::string result() {
    std::lock_guard lock(mutex);
    return tool_result;
  }
};

struct CollectedWorld {
  vantor::testing::TempHome home;
  SearchingModel model{Json{{"path", "knowledge://"}, {"query", "sharedword"}}};
  std::optional<vantor::testing::HeadlessChild> child;
  int id = 0;

  // The active space's folder, where the notes, saved videos and media live.
  fs::path space() const { return home.root() / "ws" / "spaces" / "space-a"; }

  CollectedWorld() {
    vantor::testing::write_model_home(
        home, Json{{"settings",
                    {{"workspace_dir", (home.root() / "ws").string()},
                     {"ai_model_defaults_initialized_at", "1"},
                     {"api_endpoint", model.server.base_url() + "/v1"},
                     {"model_name", "stub-model"}}},
                   {"activeSpaceId", "space-a"}});
  }
  void start() { child.emplace(home); }
  Json invoke(const std::string& channel, const Json& payload) {
    return child->request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  }
  Json search(Json payload) {
    Json found = invoke("knowledge:grep", payload);
    EXPECT_TRUE(found.contains("ok")) << payload << found;
    return found["ok"];
  }
};

// What a search for the word the note, the clip and the harbour document share finds.
const std::vector<std::string> kSharedWord{"clip \"Tide tables\"", "document \"harbour\"", "note \"Market day\""};

// The kind and title of each hit, in order.
std::vector<std::string> shown(const Json& answer) {
  std::vector<std::string> out;
  for (const Json& hit : answer.value("hits", Json::array())) {
    out.push_back(hit.value("kind", "?") + " " + hit["title"].dump());
  }
  return out;
}

TEST(CollectedSearchHeadless, NotesClipsAndDocumentsAreFoundInOneSearchOfTheScreenAndOfTheAgent) {
  CollectedWorld world;
  // A note with a transcript, a saved video with its subtitles and a media item with its
  // caption, as their folders hold them when the program starts.
  const fs::path knowledge = world.space() / "knowledge";
  testing_world::write_file(knowledge / "redbook" / "voice-1" / "meta.json",
                            Json{{"id", "voice-1"}, {"title", "Voice memo"}, {"type", "text"},
                                 {"createdAt", "2026-01-01T00:00:00Z"}, {"transcriptFile", "transcript.txt"}}
                                .dump());
  testing_world::write_file(knowledge / "redbook" / "voice-1" / "content.md", "A short memo.\n");
  testing_world::write_file(knowledge / "redbook" / "voice-1" / "transcript.txt", "Hello.\n\nThe spokenword of the memo.\n");
  testing_world::write_file(knowledge / "youtube" / "yt-1" / "meta.json",
                            Json{{"id", "yt-1"}, {"title", "Harbour tour"}, {"subtitleFile", "subtitle.txt"}}.dump());
  testing_world::write_file(knowledge / "youtube" / "yt-1" / "subtitle.txt", "Welcome aboard, subtitleword ahead.\n");
  testing_world::write_file(world.space() / "media" / "catalog.json",
                            Json{{"assets", {{{"id", "media-1"},
                                              {"source", "generated"},
                                              {"title", "Sunset"},
                                              {"prompt", "A captionword sunset over the pier"},
                                              {"createdAt", "2026-01-01T00:00:00Z"},
                                              {"updatedAt", "2026-01-01T00:00:00Z"},
                                              {"exists", true}}}}}
                                .dump());
  world.start();
  const fs::path docs = world.home.root() / "docs";
  testing_world::write_file(docs / "harbour.md", "# Harbour\n\nThe docword tide rises twice a day, sharedword.\n");
  document_parse::testing::write_text_pdf(docs / "report.pdf", "The pdfword report names the ferry.");
  Json added = world.invoke("knowledge:ingest-document-source", Json{{"kind", "tracked-folder"}, {"rootPath", docs.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;

  Json note = world.invoke("knowledge:ingest-entry",
                           Json{{"kind", "text-note"},
                                {"source", {{"appId", "manual"}}},
                                {"content", {{"title", "Market day"}, {"text", "First line.\n\nThe noteword stall sells sharedword figs."}}}});
  ASSERT_TRUE(note.contains("ok")) << note;
  Json clip = world.invoke("knowledge:ingest-entry",
                           Json{{"kind", "link-article"},
                                {"source", {{"appId", "browser"}, {"sourceUrl", "https://example.test/tides"}}},
                                {"content", {{"title", "Tide tables"}, {"text", "A clipword table of the sharedword tides."}}}});
  ASSERT_TRUE(clip.contains("ok")) << clip;

  // The folder is found once it is indexed.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  Json found;
  while (std::chrono::steady_clock::now() < deadline) {
    found = world.search(Json{{"query", "pdfword"}});
    if (!found.value("hits", Json::array()).empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(shown(found), (std::vector<std::string>{"document \"report\""})) << found;
  EXPECT_EQ(found["hits"][0]["name"], "report.pdf");
  EXPECT_FALSE(found["hits"][0]["anchorIds"].empty()) << found;
  EXPECT_EQ(found["scopeKind"], "collected");

  struct Case {
    const char* query;
    std::vector<std::string> hits;
  };
  for (const auto& [query, hits] : {Case{"noteword", {"note \"Market day\""}}, Case{"clipword", {"clip \"Tide tables\""}},
                                    Case{"docword", {"document \"harbour\""}}}) {
    found = world.search(Json{{"query", query}, {"retrievalMode", "lexical"}});
    EXPECT_EQ(shown(found), hits) << query << found;
  }
  // Transcripts, subtitles and captions are found too.
  for (const auto& [query, hits] : {Case{"spokenword", {"note \"Voice memo\""}}, Case{"subtitleword", {"media \"Harbour tour\""}},
                                    Case{"captionword", {"media \"Sunset\""}}}) {
    found = world.search(Json{{"query", query}, {"retrievalMode", "lexical"}});
    EXPECT_EQ(shown(found), hits) << query << found;
  }
  found = world.search(Json{{"query", "spokenword"}});
  ASSERT_FALSE(found["hits"].empty()) << found;
  EXPECT_EQ(found["hits"][0]["path"], "transcript.txt");
  EXPECT_EQ(found["hits"][0]["passage"], "The spokenword of the memo.");
  EXPECT_EQ(shown(world.search(Json{{"query", "captionword"}, {"kinds", "media"}})), (std::vector<std::string>{"media \"Sunset\""}));

  // A note's hit carries its passage, which no citation read could give.
  found = world.search(Json{{"query", "noteword"}});
  ASSERT_FALSE(found["hits"].empty()) << found;
  EXPECT_EQ(found["hits"][0]["passage"], "The noteword stall sells sharedword figs.");
  EXPECT_EQ(found["hits"][0]["lineStart"], 3);

  // A word all three hold finds all three in one ranking.
  auto all_found = shown(world.search(Json{{"query", "sharedword"}}));
  std::sort(all_found.begin(), all_found.end());
  EXPECT_EQ(all_found, kSharedWord);

  // Filters by kind and by source.
  EXPECT_TRUE(world.search(Json{{"query", "clipword"}, {"kinds", "note"}})["hits"].empty());
  EXPECT_EQ(shown(world.search(Json{{"query", "clipword"}, {"kinds", {"note", "clip"}}})),
            (std::vector<std::string>{"clip \"Tide tables\""}));
  const std::string source_id = added["ok"]["source"]["id"];
  EXPECT_TRUE(world.search(Json{{"query", "noteword"}, {"sourceIds", {source_id}}})["hits"].empty());
  EXPECT_EQ(world.search(Json{{"query", "docword"}, {"sourceIds", source_id}})["hits"].size(), 1u);

  // Without a query the call still asks for a scope.
  Json refused = world.invoke("knowledge:grep", Json::object());
  EXPECT_EQ(refused.value("error", ""), std::string(kScopeRequired)) << refused;

  // The agent, in a conversation bound to no advisor, searches the same way.
  world.child->request(++world.id, "ipc_send",
                       Json{{"channel", "chat:send-message"},
                            {"payload", {{"sessionId", "session-find"}, {"message", "find what I kept about sharedword"}}}});
  const auto asked = std::chrono::steady_clock::now() + 60s;
  while (world.model.requests() < 2 && std::chrono::steady_clock::now() < asked) world.child->read_message(300ms);
  ASSERT_GE(world.model.requests(), 2) << "the model was not asked again after its tool call";
  const Json result = Json::parse(world.model.result(), nullptr, false);
  ASSERT_TRUE(result.contains("data")) << world.model.result();
  auto agent_found = shown(result["data"]);
  std::sort(agent_found.begin(), agent_found.end());
  EXPECT_EQ(agent_found, kSharedWord) << result;
  EXPECT_EQ(world.child->finish(30s), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index::query
