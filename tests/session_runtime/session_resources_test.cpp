/*
 * Checks how attachments, message metadata and tool result payloads in the store turn into session
 * resources, and how a loose file reference is resolved to a path. The tests go from one object,
 * to the sorted and filtered list for a session, to the prompt section made from that list. The
 * section is then asked for again after each of a fixed series of store changes and compared with
 * one rebuilt from the full list. Two tests share that series, one on a bare store and one writing
 * through the persistence layer, and its steps must run in order because later ones use records
 * left by earlier ones.
 */
#include "session_runtime/session_resources.h"

#include <algorithm>
#include <functional>
#include <new>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "persistence/store_access_touching.h"
#include "session_runtime_fixture.h"
#include "workspace/workspace.h"

namespace vantor::session_runtime {
namespace {

namespace fs = std::filesystem;
using testing::SessionRuntimeTest;

// The time is text here, while tool results carry a number, so the list has to bring the two to a
// common form before sorting.
store::ChatMessageRecord message(std::string id, std::string session, std::string created_at,
                          std::optional<Json> attachment, std::optional<Json> metadata = std::nullopt) {
  store::ChatMessageRecord m;
  m.id = std::move(id);
  m.session_id = std::move(session);
  m.role = "user";
  m.created_at = std::move(created_at);
  m.attachment = std::move(attachment);
  m.metadata = std::move(metadata);
  return m;
}

runtime_records::SessionToolResultRecord tool_result(std::string call, std::string session, std::int64_t at, Json payload) {
  runtime_records::SessionToolResultRecord r;
  // The id is copied before the next line moves the string away; in the other order it would be
  // read from a moved-from value.
  r.id = call;
  r.call_id = std::move(call);
  r.session_id = std::move(session);
  r.created_at = at;
  r.updated_at = at;
  r.payload = std::move(payload);
  return r;
}

// The fixed source, source id and time are what a resource falls back on when the object itself
// has nothing to offer.
std::optional<Json> one(const Json& object) { return session_resource_from_object(object, "user_attachment", "m1", "5"); }

TEST(SessionResourceObjects, RecognisesKindsNamesAndPaths) {
  auto relative = one(Json{{"path", "shots/A.PNG"}});
  ASSERT_TRUE(relative);
  // With just a path to go on, the id is the source id, the name is the last path component, and
  // the kind comes from the extension in either case.
  EXPECT_EQ(*relative, (Json{{"id", "m1"}, {"kind", "image"}, {"source", "user_attachment"}, {"sourceId", "m1"},
                             {"name", "A.PNG"}, {"reference", "shots/A.PNG"}, {"path", "shots/A.PNG"},
                             {"mimeType", ""}, {"createdAt", "5"}, {"recommendedUsage", Json::array({"referenceImages"})}}));
  // Keys are written in alphabetical order, so createdAt comes before id.
  EXPECT_EQ(dump_compact(*relative).substr(0, 26), R"({"createdAt":"5","id":"m1")");

  struct Case {
    Json object;
    // No kind means the object must not be taken for a resource at all.
    std::optional<std::string> kind;
    // Null leaves the usage unchecked for that case.
    Json usage = nullptr;
  };
  // The last extension decides, so clip.mp4.png is an image; without one, the MIME type or the
  // start of the kind does. A kind that is not recognised rejects the object whatever its path,
  // and the match is case-sensitive: "Image" fails even for x.png. A plain url key is no
  // reference. The blank path gives way to previewUrl, whose extension is read without the query.
  const Case cases[] = {
      {Json{{"absolutePath", "/a/clip.mp4.png"}}, "image"},
      {Json{{"absolutePath", "/a/voice"}, {"mimeType", "audio/mpeg"}}, "audio", Json::array({"drivingAudio", "sourcePath"})},
      {Json{{"absolutePath", "/a/voice"}, {"kind", "audio_segment"}}, "audio", Json::array({"drivingAudio", "sourcePath"})},
      {Json{{"absolutePath", "/a/notes.txt"}, {"kind", "text"}}, std::nullopt},
      {Json{{"absolutePath", "/a/notes.txt"}}, "file", Json::array({"tool input path"})},
      {Json{{"absolutePath", "/a/x.png"}, {"kind", "Image"}}, std::nullopt},
      {Json{{"url", "https://x/y.png"}}, std::nullopt},
      {Json{{"path", "  "}, {"previewUrl", "https://cdn/v.MOV?x=1"}}, "video", Json::array({"sourcePath", "firstClip"})},
      {Json{{"absolutePath", "/a/m"}, {"kind", "media"}}, "media", Json::array({"tool input path"})},
  };
  for (const auto& c : cases) {
    auto item = one(c.object);
    // Stops here on a mismatch, because the lines below read both the item and the expected kind.
    ASSERT_EQ(item.has_value(), c.kind.has_value()) << c.object.dump();
    if (!item) continue;
    EXPECT_EQ((*item)["kind"], *c.kind) << c.object.dump();
    if (!c.usage.is_null()) {
      EXPECT_EQ((*item)["recommendedUsage"], c.usage) << c.object.dump();
    }
  }
  EXPECT_EQ((*one(Json{{"inlineDataUrl", "data:image/png;base64,AAA"}}))["reference"], "data:image/png;base64,AAA");
  EXPECT_EQ((*one(Json{{"path", "file:///tmp/a.png"}}))["reference"], "/tmp/a.png");
  // A bare scheme still gives a resource, but one with an empty reference; the list test uses such
  // an object as m3.
  EXPECT_EQ((*one(Json{{"path", "file://"}}))["reference"], "");
  // A trailing slash is ignored when the name is taken, and a path with no component at all gets a
  // fixed name.
  EXPECT_EQ((*one(Json{{"path", "/tmp/"}}))["name"], "tmp");
  EXPECT_EQ((*one(Json{{"path", "/"}}))["name"], "resource");
  // A title is trimmed and comes before the file name, and an assetId replaces the source id.
  EXPECT_EQ((*one(Json{{"path", "/a.png"}, {"title", " T "}, {"assetId", "as1"}}))["name"], "T");
  EXPECT_EQ((*one(Json{{"path", "/a.png"}, {"title", " T "}, {"assetId", "as1"}}))["id"], "as1");

  // Of several path keys the first in the keys' own order with a non-blank text wins,
  // whatever order the object keeps its keys in.
  const std::pair<Json, std::string> references[] = {
      {Json{{"workspaceRelativePath", "w.png"}, {"relativePath", "r.png"}}, "w.png"},
      {Json{{"localUrl", "/l.png"}, {"toolPath", "/t.png"}, {"previewUrl", "/p.png"}}, "/t.png"},
      {Json{{"absolutePath", " "}, {"originalAbsolutePath", 5}, {"path", " /p.png "}}, "/p.png"},
      {Json{{"inlineDataUrl", "data:x"}, {"absolutePath", Json::array({"/a.png"})}}, "data:x"},
  };
  // In the second case toolPath wins although localUrl is written first. In the third, a blank
  // text and a number are passed over and the path is trimmed. In the last, an array does not
  // count as text.
  for (const auto& [object, reference] : references) {
    auto item = one(object);
    ASSERT_TRUE(item) << object.dump();
    EXPECT_EQ((*item)["reference"], reference) << object.dump();
  }
}

TEST(SessionResourceList, DeduplicatesSortsFiltersAndLimits) {
  store::AppStore store;
  store::ChatSessionRecord child;
  child.id = "child";
  // The link to the parent sits in the child's metadata. The store has no record for session s
  // itself, and the list works without one.
  child.metadata = Json{{"parentSessionId", "s"}};
  store.chat_sessions.push_back(child);
  store.chat_messages.push_back(message("m1", "s", "999", Json{{"absolutePath", "/x/a.png"}}));
  store.chat_messages.push_back(message("m2", "s", "1000", std::nullopt, Json{{"files", Json::array({Json{{"path", "/x/b.mp4"}}})}}));
  // Its reference is empty, so this message must not show up among the items.
  store.chat_messages.push_back(message("m3", "child", "", Json{{"path", "file://"}}));
  store.chat_messages.push_back(message("m4", "child", "50", Json{{"path", "/x/c.wav"}, {"mimeType", "audio/wav"}}));
  // The payload is a resource itself and also contains two more. One of those, /x/a.png, is
  // already named by m1, so the seven objects with paths in this store come down to five items.
  store.session_tool_results.push_back(tool_result(
      "call-1", "s", 2000,
      Json{{"path", "/x/outer.txt"}, {"images", Json::array({Json{{"absolutePath", "/x/a.png"}}, Json{{"absolutePath", "/x/d.webp"}}})}}));

  Json listed = session_resources_value_for_session(store, "s", true, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(listed["success"], true);
  EXPECT_EQ(listed["sessionId"], "s");
  std::vector<std::string> references;
  for (const auto& item : listed["items"]) references.push_back(item["reference"]);
  // Byte order, newest first: "999" before "50" before "2000" before "1000".
  EXPECT_EQ(references, (std::vector<std::string>{"/x/a.png", "/x/c.wav", "/x/outer.txt", "/x/d.webp", "/x/b.mp4"}));
  // Of the two mentions of /x/a.png, the message's is the one that stays.
  EXPECT_EQ(listed["items"][0]["source"], "user_attachment");
  EXPECT_EQ(listed["items"][0]["sourceId"], "m1");
  EXPECT_EQ(listed["items"][2]["source"], "tool_result");
  // The number is turned into text, which is why times compare byte by byte and not by size.
  EXPECT_EQ(listed["items"][2]["createdAt"], "2000");
  EXPECT_EQ(listed["total"], 5);

  // Leaving out child sessions loses /x/c.wav.
  EXPECT_EQ(session_resources_value_for_session(store, "s", false, std::nullopt, std::nullopt, std::nullopt)["total"], 4);
  // The kind filter is trimmed and ignores case; a.png and d.webp match.
  EXPECT_EQ(session_resources_value_for_session(store, "s", true, std::nullopt, std::string(" image "), std::nullopt)["total"], 2);
  EXPECT_EQ(session_resources_value_for_session(store, "s", true, std::nullopt, std::string("Image"), std::nullopt)["total"], 2);
  // No kind contains a slash, so this filter is met through the MIME type audio/wav.
  EXPECT_EQ(session_resources_value_for_session(store, "s", true, std::nullopt, std::string("audio/"), std::nullopt)["total"], 1);
  // The search text covers key names as well as values, so "KIND" matches all five items.
  EXPECT_EQ(session_resources_value_for_session(store, "s", true, std::nullopt, std::nullopt, std::string("KIND"))["total"], 5);
  EXPECT_EQ(session_resources_value_for_session(store, "s", true, std::nullopt, std::nullopt, std::string("OUTER"))["total"], 1);
  Json limited = session_resources_value_for_session(store, "s", true, 2, std::nullopt, std::nullopt);
  // The total is counted before the limit cuts the list.
  EXPECT_EQ(limited["total"], 5);
  EXPECT_EQ(limited["items"].size(), 2u);
  // A limit of 0 means no limit here, unlike in the prompt, where it gives no section.
  EXPECT_EQ(session_resources_value_for_session(store, "s", true, 0, std::nullopt, std::nullopt)["items"].size(), 5u);
}

TEST(SessionResourceList, WalkStopsBelowDepthEight) {
  Json deep = Json{{"path", "/x/deep.png"}};
  for (int i = 0; i < 8; ++i) deep = Json::array({deep});  // the object sits at depth 8
  std::vector<Json> out;
  collect_session_resources_from_value(deep, "tool_result", "c", "1", out);
  EXPECT_EQ(out.size(), 1u);
  out.clear();
  // One more array puts the object at depth 9, where the walk no longer reaches it.
  collect_session_resources_from_value(Json::array({deep}), "tool_result", "c", "1", out);
  EXPECT_TRUE(out.empty());
}

TEST(SessionResourcePrompt, ListsItemsWithReferences) {
  store::AppStore store;
  // With nothing to list there is no section, not even the heading.
  EXPECT_FALSE(session_resources_prompt_for_session(store, "s", 8));
  store.chat_messages.push_back(message("m1", "s", "1", Json{{"absolutePath", "/x/a.png"}, {"name", "Cover"}}));
  // The store now has an item, so it is the limit of 0 alone that suppresses the section.
  EXPECT_FALSE(session_resources_prompt_for_session(store, "s", 0));
  EXPECT_EQ(session_resources_prompt_for_session(store, "s", 8),
            "Current session resources: use these exact references when a tool needs an attached or previously "
            "generated file. Do not invent local paths; if unsure, call session.resources.list/get.\n"
            "- id=m1; kind=image; source=user_attachment; name=Cover; reference=/x/a.png; recommendedUsage=referenceImages");
}

// The section written from the full list, as the prompt would show it without anything
// kept from an earlier call.
std::optional<std::string> section_from_the_list(const store::AppStore& store, std::string_view session_id,
                                                 std::size_t limit) {
  // Child sessions are included, as they are in the prompt. Because a limit of 0 returns
  // everything here and nothing there, this helper matches the prompt just for limits above 0.
  const Json listed = session_resources_value_for_session(store, session_id, true, limit, std::nullopt, std::nullopt);
  std::string section =
      "Current session resources: use these exact references when a tool needs an attached or previously "
      "generated file. Do not invent local paths; if unsure, call session.resources.list/get.";
  if (listed["items"].empty()) return std::nullopt;
  for (const Json& item : listed["items"]) {
    std::string usage;
    // The comma goes before each entry but the first, so the text does not end in one.
    for (const Json& entry : item["recommendedUsage"]) usage += (usage.empty() ? "" : ",") + entry.get<std::string>();
    section += "\n- id=" + item["id"].get<std::string>() + "; kind=" + item["kind"].get<std::string>() +
               "; source=" + item["source"].get<std::string>() + "; name=" + item["name"].get<std::string>() +
               "; reference=" + item["reference"].get<std::string>() + "; recommendedUsage=" + usage;
  }
  return section;
}

// Every kind of change the store allows to a session's records, in an order where each
// one finds what the ones before left.
struct ResourceStep {
  // More than a label for failures: the test with the store lock finds a step's writer by this
  // text, so it must be changed in both places.
  const char* what;
  std::function<void(store::AppStore&)> change;
};

// Steps address records by position: the in-place edits expect c1 as the first tool result and m1
// as the first message, and hold just until a later step removes or reorders them. A step put in
// between has to keep those positions.
std::vector<ResourceStep> every_kind_of_change() {
  return {
      {"first attachment",
       [](store::AppStore& s) { s.chat_messages.push_back(message("m1", "s", "1", Json{{"absolutePath", "/x/a.png"}})); }},
      {"nothing changed", [](store::AppStore&) {}},
      {"a tool result appended",
       [](store::AppStore& s) { s.session_tool_results.push_back(tool_result("c1", "s", 2, Json{{"path", "clip.mp4"}})); }},
      {"another session's records",
       [](store::AppStore& s) {
         // These must not show yet. They matter later, when this session is named a child and its
         // older records have to appear at once.
         s.chat_messages.push_back(message("o1", "other", "9", Json{{"absolutePath", "/x/other.png"}}));
         s.session_tool_results.push_back(tool_result("o2", "other", 9, Json{{"path", "other.mp4"}}));
       }},
      {"a nested path edited in place",
       [](store::AppStore& s) { (*s.session_tool_results[0].payload)["path"] = "cut.mp4"; }},
      {"a deep item added in place",
       [](store::AppStore& s) {
         (*s.session_tool_results[0].payload)["images"] = Json::array({Json{{"absolutePath", "/x/frame.jpg"}}});
       }},
      {"metadata added to a message",
       [](store::AppStore& s) { s.chat_messages[0].metadata = Json{{"file", {{"path", "voice.mp3"}}}}; }},
      {"a message's time changed", [](store::AppStore& s) { s.chat_messages[0].created_at = "3"; }},
      {"a child session's message",
       [](store::AppStore& s) {
         store::ChatSessionRecord child;
         child.id = "child";
         child.metadata = Json{{"parentSessionId", "s"}};
         s.chat_sessions.push_back(child);
         s.chat_messages.push_back(message("k1", "child", "4", Json{{"absolutePath", "/x/k.webp"}}));
       }},
      {"a session with records named a child afterwards",
       [](store::AppStore& s) {
         // Nothing is added to messages or results here; the new parent link alone changes what
         // belongs to s. The following step clears that link through back(), so this record must
         // still be the last one.
         store::ChatSessionRecord other;
         other.id = "other";
         other.metadata = Json{{"parentSessionId", "s"}};
         s.chat_sessions.push_back(other);
       }},
      {"and then no longer a child", [](store::AppStore& s) { s.chat_sessions.back().metadata = Json::object(); }},
      {"the first message removed", [](store::AppStore& s) { s.chat_messages.erase(s.chat_messages.begin()); }},
      {"records reordered",
       [](store::AppStore& s) {
         s.session_tool_results.push_back(tool_result("c2", "s", 5, Json{{"absolutePath", "/x/b.png"}}));
         // The results c1, o2, c2 become c2, o2, c1, so a record is no longer found where it stood
         // before.
         std::reverse(s.session_tool_results.begin(), s.session_tool_results.end());
       }},
      {"the same reference named twice",
       [](store::AppStore& s) { s.chat_messages.push_back(message("m2", "s", "7", Json{{"absolutePath", "/x/b.png"}})); }},
      {"twelve more, cut to the limit",
       [](store::AppStore& s) {
         // The store now offers 16 items for s. In byte order the newest eight are b.png at 7,
         // k.webp at 4, n11 at 21, n10 at 20, the two of c1 at 2, then n9 at 19 and n8 at 18.
         for (int i = 0; i < 12; ++i) {
           s.session_tool_results.push_back(
               tool_result("t" + std::to_string(i), "s", 10 + i, Json{{"path", "n" + std::to_string(i) + ".png"}}));
         }
       }},
      {"results naming known references, and one as new as another",
       [](store::AppStore& s) {
         // The first two results repeat known references, so they may change which mention counts
         // but must not add a line. The third has the same time as n2.png, which brings in the
         // order among equals. The last sorts behind everything, as "1" is the start of "10".
         s.session_tool_results.push_back(tool_result("d1", "s", 12, Json{{"path", "n2.png"}}));
         s.session_tool_results.push_back(tool_result("d2", "s", 12, Json{{"absolutePath", "/x/b.png"}}));
         s.session_tool_results.push_back(tool_result("d3", "s", 12, Json{{"path", "tie.png"}}));
         s.session_tool_results.push_back(tool_result("d4", "s", 1, Json{{"path", "old.png"}}));
       }},
      {"a message after the results",
       [](store::AppStore& s) { s.chat_messages.push_back(message("m3", "s", "99", Json{{"path", "n5.png"}})); }},
      {"the session's records cleared",
       [](store::AppStore& s) {
         // The child session keeps its message, so the section shrinks to k.webp and does not
         // vanish.
         std::erase_if(s.chat_messages, [](const store::ChatMessageRecord& m) { return m.session_id == "s"; });
         std::erase_if(s.session_tool_results, [](const auto& r) { return r.session_id == "s"; });
       }},
      {"the store replaced whole",
       [](store::AppStore& s) {
         store::AppStore other;
         other.chat_sessions = s.chat_sessions;
         other.chat_messages.push_back(message("z1", "s", "1", Json{{"absolutePath", "/x/z.gif"}}));
         // The store object stays at its address while its contents are exchanged, so the address
         // says nothing about whether the records are the same.
         s = std::move(other);
       }},
  };
}

// A turn asks for the section every round while the session's records change between
// the calls in every way the store allows: each answer must be the one the store holds
// at that moment, also where only a nested value changed in place.
TEST(SessionResourcePrompt, EveryCallFollowsWhatBecameOfTheSessionSinceTheLast) {
  store::AppStore store;
  store::ChatSessionRecord parent;
  parent.id = "s";
  store.chat_sessions.push_back(parent);
  const std::vector<ResourceStep> steps = every_kind_of_change();
  for (const ResourceStep& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(store);
    // Two limits are asked for in a row on the same records, so an answer kept from the call with
    // 8 must not be given for 2.
    EXPECT_EQ(session_resources_prompt_for_session(store, "s", 8), section_from_the_list(store, "s", 8));
    EXPECT_EQ(session_resources_prompt_for_session(store, "s", 2), section_from_the_list(store, "s", 2));
  }
  // A second store at the address of the first, holding other records.
  store.~AppStore();
  // The old object is destroyed first and a new one built in its place, since the variable's
  // destructor will still run at the end of the scope.
  new (&store) store::AppStore();
  store.chat_messages.push_back(message("n1", "s", "1", Json{{"absolutePath", "/x/new.png"}}));
  EXPECT_EQ(session_resources_prompt_for_session(store, "s", 8), section_from_the_list(store, "s", 8));
}

class SessionResourcePromptKept : public SessionRuntimeTest {};

// The section a turn asks for under the store lock keeps what it walked between rounds:
// every change must still show at the next call, whichever writer made it, also an
// edit in place by a write that named the session, or one that named nothing.
TEST_F(SessionResourcePromptKept, EveryWriteOfTheStoreShowsAtTheNextCall) {
  // Stands for the three ways to write: one that names no sessions, one that names those it
  // touched, and one that names those it appended to.
  enum class Writer { plain, touching, appending };
  struct Way {
    std::string_view what;
    Writer writer;
    std::vector<std::string_view> names;
  };
  // How each change reaches the store, as its writers in the program declare it.
  const std::vector<Way> ways = {
      {"first attachment", Writer::appending, {"s"}},
      {"nothing changed", Writer::touching, {}},
      {"a tool result appended", Writer::appending, {"s"}},
      {"another session's records", Writer::appending, {"other"}},
      {"a nested path edited in place", Writer::touching, {"s"}},
      {"a deep item added in place", Writer::plain, {}},
      {"metadata added to a message", Writer::touching, {"s"}},
      {"a message's time changed", Writer::touching, {"s"}},
      {"a child session's message", Writer::appending, {"child"}},
      {"a session with records named a child afterwards", Writer::touching, {"other"}},
      {"and then no longer a child", Writer::touching, {"other"}},
      {"the first message removed", Writer::touching, {"s"}},
      {"records reordered", Writer::plain, {}},
      {"the same reference named twice", Writer::appending, {"s"}},
      {"twelve more, cut to the limit", Writer::appending, {"s"}},
      {"results naming known references, and one as new as another", Writer::appending, {"s"}},
      {"a message after the results", Writer::appending, {"s"}},
      {"the session's records cleared", Writer::touching, {"s"}},
      {"the store replaced whole", Writer::plain, {}},
  };
  ASSERT_TRUE(persistence::with_store_mut(state(), [](store::AppStore& store) {
    store::ChatSessionRecord parent;
    parent.id = "s";
    store.chat_sessions.push_back(parent);
  }));
  auto sections = [&](std::size_t limit) {
    // Both texts are built within one locked read, so no write can fall between them, and the mark
    // is read there too, so it belongs to the same state as the records.
    return *persistence::with_store(state(), [&](const store::AppStore& store) {
      return std::pair{session_resources_prompt_for_session(store, "s", limit, persistence::store_write_mark(state())),
                       section_from_the_list(store, "s", limit)};
    });
  };
  for (const ResourceStep& step : every_kind_of_change()) {
    SCOPED_TRACE(step.what);
    const auto way = std::find_if(ways.begin(), ways.end(), [&](const Way& w) { return w.what == step.what; });
    // A step with no entry in the table fails the test instead of being passed over.
    ASSERT_NE(way, ways.end());
    Result<void> written;
    if (way->writer == Writer::plain) written = persistence::with_store_mut(state(), step.change);
    if (way->writer == Writer::touching) written = persistence::with_store_mut_touching(state(), way->names, step.change);
    if (way->writer == Writer::appending) {
      written = persistence::with_store_mut_appending(state(), way->names, step.change);
    }
    ASSERT_TRUE(written) << written.error();
    for (std::size_t limit : {std::size_t{8}, std::size_t{2}}) {
      const auto [kept, fresh] = sections(limit);
      EXPECT_EQ(kept, fresh);
    }
  }
}

class SessionReferenceResolution : public SessionRuntimeTest {};

TEST_F(SessionReferenceResolution, ResolvesThroughAttachmentsToolResultsAndFolders) {
  const fs::path existing = home().root() / "real.png";
  // An input that is an existing file comes back as it is.
  write_file(existing, "png");
  auto workspace = workspace::workspace_root(state());
  ASSERT_TRUE(workspace) << workspace.error();
  // No record mentions this file; it is found by its name in the media folder.
  write_file(*workspace / ".vantor" / "media" / "gone.png", "media");
  write_file(*workspace / "rel" / "clip.mp4", "mp4");

  ASSERT_TRUE(persistence::with_store_mut(state(), [](store::AppStore& store) {
    store.chat_messages.push_back(message("m1", "s", "1", Json{{"absolutePath", "/nowhere/old.png"}}));
    // Two attachments end in old.png, and the later message wins. The tool result c1 is newer than
    // both and still loses, so attachments are tried before tool results.
    store.chat_messages.push_back(message("m2", "s", "2", Json{{"absolutePath", "/nowhere/new/old.png"}}));
    // This path is in the metadata and not the attachment, and only.png below is expected back
    // unresolved.
    store.chat_messages.push_back(message("m3", "s", "3", std::nullopt, Json{{"absolutePath", "/meta/only.png"}}));
    store.session_tool_results.push_back(tool_result("c1", "s", 5, Json{{"name", "old.png"}, {"absolutePath", "/tool/old.png"}}));
    // A nested relative path is found by its file name and completed with the workspace root.
    store.session_tool_results.push_back(tool_result("c2", "s", 6, Json{{"items", Json::array({Json{{"relativePath", "rel/clip.mp4"}}})}}));
    // The query is ignored when matching thumb.jpg but stays in the path that is returned.
    store.session_tool_results.push_back(tool_result("c3", "s", 7, Json{{"previewUrl", "file:///cdn/thumb.jpg?v=2"}}));
  }));

  const std::vector<std::string> inputs = {
      " https://x/y.png ", "data:abc", "  ", existing.string(), "old.png", "/else/old.png",
      "clip.mp4", "thumb.jpg", "/gone/gone.png", " missing.png ", "only.png"};
  // There is one result for each input, in the same order. Blank input gives an empty string,
  // links and data URLs are just trimmed, and a name that matches nothing comes back trimmed, so
  // callers can pair results with inputs by position.
  auto resolved = resolve_session_file_reference_inputs(state(), "s", inputs);
  ASSERT_TRUE(resolved);
  const std::vector<std::string> expected = {
      "https://x/y.png", "data:abc", "", existing.string(), "/nowhere/new/old.png", "/nowhere/new/old.png",
      (*workspace / "rel" / "clip.mp4").string(), "/cdn/thumb.jpg?v=2",
      (*workspace / ".vantor" / "media" / "gone.png").string(), "missing.png", "only.png"};
  EXPECT_EQ(*resolved, expected);

  EXPECT_TRUE(resolve_session_file_reference_inputs(state(), "s", {})->empty());
}

TEST(SessionReferenceFolders, JoinedPathThenLastComponent) {
  vantor::testing::TempHome home;
  const fs::path folder = home.root() / "roots";
  fs::create_directories(folder / "sub");
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // lookups.
  std::ofstream(folder / "sub" / "a.png") << "x";
  std::ofstream(folder / "b.png") << "x";
  EXPECT_EQ(resolve_reference_from_dir(folder, "sub/a.png"), (folder / "sub" / "a.png").string());
  // The full path leads to nothing under the folder, so its last component is tried directly in
  // it.
  EXPECT_EQ(resolve_reference_from_dir(folder, "/elsewhere/b.png"), (folder / "b.png").string());
  // When neither attempt finds a file the result is empty, which differs from the session lookup
  // above, where the input is handed back.
  EXPECT_EQ(resolve_reference_from_dir(folder, "c.png"), std::nullopt);
}

}  // namespace
}  // namespace vantor::session_runtime
