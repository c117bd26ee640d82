/*
 * Pins how session bundles are parsed, written, summarised, indexed and deleted. The tests start
 * with values in memory and go on to files under the fixture's state directory. Those tests save a
 * bundle and then look at what the save left: the bundle's JSON file, its entry in index.json and,
 * in some, the journal beside it. Steps within a test build on each other, because later checks
 * rely on the files and index entries that earlier saves put there.
 */
#include "session_runtime/bundles.h"

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "persistence/record_journal.h"
#include "session_runtime/session_files.h"
#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

namespace fs = std::filesystem;
using testing::SessionRuntimeTest;

// Leaves the model name and any summary unset, so a summary seen in the index later must have been
// worked out from the messages.
SessionRuntimeBundle make_bundle(std::string id, std::string updated_at, std::vector<Json> messages = {}) {
  SessionRuntimeBundle bundle;
  bundle.session_id = std::move(id);
  bundle.created_at = "1";
  bundle.protocol = "openai";
  bundle.runtime_mode = "default";
  bundle.updated_at = std::move(updated_at);
  // Counted before the next line moves the vector away; after the move its size would no longer be
  // that of the list passed in.
  bundle.message_count = static_cast<std::int64_t>(messages.size());
  bundle.messages = std::move(messages);
  return bundle;
}

TEST(SessionBundleRecords, ReadingRulesAndWrittenForm) {
  // Only the id is given: a missing string reads as "", a missing optional as nullopt and a
  // missing count as 0, while the unknown key is passed over.
  auto sparse = read_session_runtime_bundle_index(R"({"sessions":[{"sessionId":"s1"}],"extra":1})");
  ASSERT_TRUE(sparse) << sparse.error();
  ASSERT_EQ(sparse->sessions.size(), 1u);
  EXPECT_EQ(sparse->sessions[0].created_at, "");
  EXPECT_EQ(sparse->sessions[0].model_name, std::nullopt);
  EXPECT_EQ(sparse->sessions[0].message_count, 0);
  auto written = parse_json(session_runtime_bundle_index_text(*sparse));
  ASSERT_TRUE(written);
  // One key was read but eight are written, so defaults are spelled out in the index text instead
  // of being left out.
  EXPECT_EQ((*written)["sessions"][0].size(), 8u);

  EXPECT_TRUE(read_session_runtime_bundle_index("{}"));
  // Input is refused whole rather than repaired: a fractional count, a null id, an object in place
  // of the message list, a repeated key (neither value wins), text after the closing brace, a root
  // that is not an object, and no text at all.
  for (std::string_view bad : {R"({"sessionId":"s","messageCount":3.5})", R"({"sessionId":null})",
                               R"({"messages":{}})", R"({"sessionId":"a","sessionId":"b"})",
                               R"({"sessionId":"s"} x)", R"(["s"])", "[]", ""}) {
    EXPECT_FALSE(read_session_runtime_bundle(bad)) << bad;
  }
  // An unknown key does not fail the bundle, and the known key after it is still read.
  auto extra = read_session_runtime_bundle(R"({"sessionId":"s","title":"gone","modelName":"m"})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->model_name, "m");

  // Message objects come out with sorted keys; non-ASCII as it is; two-space indentation.
  auto bundle = make_bundle("s", "2", {Json::parse(R"({"role":"user","content":"你好"})")});
  const std::string text = session_runtime_bundle_text(bundle);
  // The input had role before content, so finding content first shows the sorting. Six spaces are
  // three levels: the bundle, its message list, the message.
  EXPECT_NE(text.find("\"content\": \"你好\",\n      \"role\": \"user\""), std::string::npos) << text;
  // The bundle's own fields follow a fixed order instead: sessionId stands before createdAt, which
  // sorting would turn round.
  EXPECT_TRUE(text.starts_with("{\n  \"sessionId\": \"s\",\n  \"createdAt\": \"1\""));
  // The text ends at the brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
  auto back = read_session_runtime_bundle(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bundle);
}

TEST(SessionBundleSummary, FirstUserMessageOnly) {
  struct Case {
    std::string messages, summary;
  };
  const std::string hundred(100, 'x');
  // Runs of blanks and newlines shrink to one space and the ends are trimmed. A hundred characters
  // become 79 and the ellipsis, 80 in all. When the first user message yields no text the summary
  // stays empty, and "later" is not tried. The bare string in the last list is skipped because it
  // is no message object.
  const Case cases[] = {
      {R"([{"role":"assistant","content":"a"},{"role":"user","content":"  two \n words  "}])", "two words"},
      {R"([{"role":"user","content":")" + hundred + R"("}])", std::string(79, 'x') + "…"},
      {R"([{"role":"user","content":[{"type":"text"}]},{"role":"user","content":"later"}])", ""},
      {R"([{"role":"assistant","content":"only"}])", ""},
      {R"(["text",{"role":"user","content":"x"}])", "x"},
  };
  for (const auto& c : cases) {
    auto messages = Json::parse(c.messages).get<std::vector<Json>>();
    EXPECT_EQ(session_bundle_summary_from_messages(messages), c.summary) << c.messages;
  }
}

TEST(SessionBundleIndexUpdate, SortsByTimestampKeepsTiesAndCapsAt200) {
  SessionRuntimeBundleIndex index;
  update_session_bundle_index(index, make_bundle("a", "10"));
  update_session_bundle_index(index, make_bundle("b", "9"));
  update_session_bundle_index(index, make_bundle("c", "abc"));
  update_session_bundle_index(index, make_bundle("d", "-5"));
  std::vector<std::string> ids;
  for (const auto& meta : index.sessions) ids.push_back(meta.session_id);
  // Oldest first, compared as numbers: -5, 9, 10. As text "10" would come before "9". The time
  // that is no number goes last.
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "b", "a", "c"}));

  // Equal times: a replaced entry keeps its place, an appended one goes behind.
  SessionRuntimeBundleIndex ties;
  update_session_bundle_index(ties, make_bundle("x", "5"));
  update_session_bundle_index(ties, make_bundle("y", "5"));
  update_session_bundle_index(ties, make_bundle("x", "5"));
  update_session_bundle_index(ties, make_bundle("z", "5"));
  ids.clear();
  for (const auto& meta : ties.sessions) ids.push_back(meta.session_id);
  // Removing x and appending it again would have given y, x, z.
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "y", "z"}));

  SessionRuntimeBundleIndex full;
  for (int i = 0; i < 200; ++i) {
    // Times run from 100 to 299, and filling the index up to exactly 200 entries pushes nothing
    // out.
    EXPECT_TRUE(update_session_bundle_index(full, make_bundle(fmt::format("s{}", i), std::to_string(100 + i))).empty());
  }
  // Entry 201 drops the one with the lowest time, s0 at 100, and the call returns what it dropped.
  auto pushed = update_session_bundle_index(full, make_bundle("new", "1000"));
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].session_id, "s0");
  EXPECT_EQ(full.sessions.size(), 200u);
}

class SessionBundleFiles : public SessionRuntimeTest {};

TEST_F(SessionBundleFiles, MissingIndexLatestAndFirstSave) {
  // A missing index file is an empty index, not an error.
  auto empty = load_session_runtime_bundle_index(state());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sessions.empty());
  // The blanks around the word are trimmed, so this asks for the newest session, and with none
  // saved that is an error rather than an empty id.
  auto latest = resolve_session_id_or_latest(state(), " latest ");
  ASSERT_FALSE(latest);
  EXPECT_EQ(latest.error().message(), "No session bundles found");
  // A missing bundle is a success without a value, which keeps it apart from a bundle that is
  // there but cannot be parsed; that one fails its load.
  auto none = load_session_runtime_bundle(state(), "session-1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // Here the missing bundle becomes a plain empty list, so a caller cannot tell it from a bundle
  // without messages.
  auto no_messages = load_session_bundle_messages(state(), "session-1");
  ASSERT_TRUE(no_messages);
  EXPECT_TRUE(no_messages->empty());

  // session-1 is saved first but carries the later time, 5 against 4. It therefore stands last in
  // the index and is the one "latest" finds, whatever the order of the saves.
  ASSERT_TRUE(persist_session_runtime_bundle(state(), make_bundle("session-1", "5", {Json{{"role", "user"}, {"content", "hi"}}})));
  ASSERT_TRUE(persist_session_runtime_bundle(state(), make_bundle("session-2", "4")));
  auto index = load_session_runtime_bundle_index(state());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->sessions.size(), 2u);
  EXPECT_EQ(index->sessions[1].summary, "hi");

  // Trimming covers the wide space U+3000 as well as the newline.
  auto resolved = resolve_session_id_or_latest(state(), "\u3000latest\n");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, "session-1");
  // The word is matched with its case, so "Latest" is an ordinary id. An id is also given back
  // without a check that its bundle exists.
  EXPECT_EQ(*resolve_session_id_or_latest(state(), "Latest"), "Latest");
  EXPECT_EQ(*resolve_session_id_or_latest(state(), "  "), "");
  // An id resolves to itself exactly when the resolution gives it back unchanged.
  for (std::string_view id : {"session-2", "Latest", "latest", " latest", "\u3000latest\n", " session-2", "", "  "}) {
    auto id_resolved = resolve_session_id_or_latest(state(), id);
    ASSERT_TRUE(id_resolved);
    // The empty id is the exception: resolution returns it unchanged, yet it does not count as
    // resolving to itself. The function gets no state directory, so it must decide from the text
    // alone.
    EXPECT_EQ(session_id_resolves_to_itself(id), !id.empty() && *id_resolved == id) << id;
  }
  // The loader resolves "latest" too: the single message is that of session-1, as session-2 has
  // none.
  auto messages = load_session_bundle_messages(state(), "latest");
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->size(), 1u);
  // An id that is blank after trimming still gets a usable file name.
  auto root = session_runtime_bundle_path(state(), "   ");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->filename(), "root.json");
}

TEST_F(SessionBundleFiles, WhetherTheBundleEndsOnTheAnswer) {
  const Json question{{"role", "user"}, {"content", "问"}};
  const Json answer{{"role", "assistant"}, {"content", "答"}};
  // A failed call is reported and then counts as false, so the error result is not dereferenced.
  auto ends = [&](std::string_view content) {
    auto found = session_bundle_ends_with_answer(state(), "s", content);
    EXPECT_TRUE(found) << found.error();
    return found && *found;
  };
  EXPECT_FALSE(ends("答"));  // no bundle yet
  // As this process wrote it (its kept messages) and as the file holds it when another
  // writer replaced it since.
  ASSERT_TRUE(save_session_runtime_bundle_messages(state(), "s", "openai", "chat", std::nullopt, {question, answer}));
  EXPECT_TRUE(ends("答"));
  // The whole content must match; the saved answer is only the beginning of this text.
  EXPECT_FALSE(ends("答案"));
  auto path = session_runtime_bundle_path(state(), "s");
  ASSERT_TRUE(path);
  // Puts the question last without going through the save functions. The messages kept from the
  // save above would still say true, so false shows that the changed file was noticed. The
  // temporary stream closes at the end of the statement, before the next read.
  std::ofstream(*path, std::ios::trunc) << session_runtime_bundle_text(make_bundle("s", "9", {answer, question}));
  EXPECT_FALSE(ends("答"));
  // The answer must be the last message and its content a string: a list holding the same text
  // does not match, and neither does an empty bundle.
  for (const auto& [messages, expected] : std::vector<std::pair<std::vector<Json>, bool>>{
           {{question, answer}, true},
           {{answer, question}, false},
           {{Json{{"role", "assistant"}, {"content", Json::array({"答"})}}}, false},
           {{}, false}}) {
    ASSERT_TRUE(persist_session_runtime_bundle(state(), make_bundle("s", "10", messages)));
    EXPECT_EQ(ends("答"), expected) << Json(messages).dump();
  }
}

// A bundle this process did not write (here: written again by another writer) is
// changed in place when its text is what this process writes for it and no journal lies
// beside it; otherwise it is written whole. Either way the file ends as a whole write
// of the messages gives.
TEST_F(SessionBundleFiles, ABundleReadFromItsFileIsChangedInPlaceOnlyWhenWrittenAsThisProcessWrites) {
  const auto message = [](std::string role, std::string content) {
    return Json{{"role", std::move(role)}, {"content", std::move(content)}};
  };
  const std::vector<Json> first = {message("user", "Hello"), message("assistant", "Hi")};
  // The second list starts with the whole first one, so the later save only has messages to add at
  // the end.
  std::vector<Json> second = first;
  second.push_back(message("user", "More"));
  second.push_back(message("assistant", "Sure"));
  struct Case {
    const char* what;
    bool reformatted;
    bool journal_beside;
    bool in_place;
  };
  for (const Case& c : std::vector<Case>{{"as written here", false, false, true},
                                         {"written otherwise", true, false, false},
                                         {"with a journal beside", false, true, false}}) {
    // Gives the cases the ids s-pn, s-rn and s-pj, so that no case meets a file or kept messages
    // of another.
    const std::string id = std::string("s-") + (c.reformatted ? "r" : "p") + (c.journal_beside ? "j" : "n");
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "chat", std::nullopt, first)) << c.what;
    const auto path = bundle_dir() / (id + ".json");
    std::string text = read_file(path);
    if (c.reformatted) {
      auto bundle = read_session_runtime_bundle(text);
      ASSERT_TRUE(bundle) << c.what;
      text = record_io::to_ordered(*bundle).dump();  // compact: the same bundle in other bytes
    }
    // The file is made anew even where the bytes stay the same, so that it is no longer the one
    // the save above left.
    std::filesystem::remove(path);
    write_file(path, text);
    // An empty journal is enough: that it exists is what rules out the change in place.
    if (c.journal_beside) write_file(persistence::record_journal_path(path), "");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "chat", std::nullopt, second)) << c.what;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The inode number tells the two ways apart: a change in place keeps the file, while a whole
    // write puts another file at the path.
    EXPECT_EQ(after.st_ino == before.st_ino, c.in_place) << c.what;
    auto saved = read_session_runtime_bundle(read_file(path));
    ASSERT_TRUE(saved) << c.what;
    EXPECT_EQ(saved->messages, second) << c.what;
    // Compares bytes, not just messages, so leftovers of the old ending or a different layout
    // would show.
    EXPECT_EQ(read_file(path), session_runtime_bundle_text(*saved)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(persistence::record_journal_path(path))) << c.what;
  }
}

// A turn shares the history it read with the kept bundle instead of copying it: what the
// turn's rounds add after it, and a reader that asks for the whole list meanwhile, leave
// the turn's history as it read it, while every reader, the next turn and the file get
// the whole list.
TEST_F(SessionBundleFiles, AHistoryATurnHoldsStaysAsReadWhileItsRoundsAddToTheBundle) {
  const auto message = [](std::string role, std::string content) {
    return Json{{"role", std::move(role)}, {"content", std::move(content)}};
  };
  const std::vector<Json> first = {message("user", "Hello"), message("assistant", "Hi")};
  SavedMessageList saved;
  ASSERT_TRUE(save_session_bundle_messages(state(), "s", "openai", "chat", std::nullopt, first, &saved));
  // The handle is copied out of the callback, so the list stays reachable after the read has
  // returned.
  auto history_now = [&] {
    SharedMessages read;
    auto done = read_session_bundle_history(
        state(), "s", [&](const SharedMessages& messages, std::uint64_t, std::size_t) { read = messages; });
    EXPECT_TRUE(done) << done.error();
    return read;
  };
  SharedMessages held = history_now();
  ASSERT_TRUE(held);
  ASSERT_EQ(*held, first);

  std::vector<Json> added = {message("user", "Read the notes."),
                             Json{{"role", "assistant"},
                                  {"content", ""},
                                  {"tool_calls", Json::array({Json{{"id", "c1"}, {"name", "Read"}}})}}};
  std::vector<Json> whole = first;
  for (int round = 0; round < 3; ++round) {
    // A round of the turn: a journal record, the file left as it was.
    ASSERT_TRUE(save_session_bundle_message_run(state(), "s", "openai", "chat", std::nullopt,
                                                MessageRun(*held, added), &saved, BundleSync::now));
    // Cut back to the two history messages first, since added already holds the earlier rounds and
    // they would otherwise appear twice. The list has 4, 5 and 6 messages in the three rounds.
    whole.resize(first.size());
    whole.insert(whole.end(), added.begin(), added.end());
    auto read = load_session_bundle_messages(state(), "s");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, whole) << round;
    // Checked after the load above, because a reader asking for the whole list must not make the
    // held one grow.
    EXPECT_EQ(*held, first) << round;
    added.push_back(message("tool", "note " + std::to_string(round)));
  }
  added.push_back(message("assistant", "All notes read."));
  ASSERT_TRUE(save_session_bundle_message_run(state(), "s", "openai", "chat", std::nullopt, MessageRun(*held, added),
                                              &saved, BundleSync::now));
  EXPECT_EQ(*held, first);
  whole.resize(first.size());
  whole.insert(whole.end(), added.begin(), added.end());
  held.reset();  // the turn ends

  SharedMessages next = history_now();
  ASSERT_TRUE(next);
  // Two messages of history and six of the turn: the next turn starts from all eight.
  EXPECT_EQ(*next, whole);
  auto file = read_session_bundle_file(bundle_dir() / "s.json");
  ASSERT_TRUE(file && file->has_value());
  EXPECT_EQ((*file)->messages, whole);
}

TEST_F(SessionBundleFiles, DamagedIndexIsSetAsideAndRebuilt) {
  ASSERT_TRUE(persist_session_runtime_bundle(state(), make_bundle("session-1", "20")));
  ASSERT_TRUE(persist_session_runtime_bundle(state(), make_bundle("session-2", "10")));
  // Three files the rebuild must leave out: one that does not parse and two whose names do not end
  // in .json. The latter hold valid ids, so only their names keep them out.
  write_file(bundle_dir() / "broken.json", "{not json");
  write_file(bundle_dir() / "notes.txt", R"({"sessionId":"txt"})");
  write_file(bundle_dir() / "index.json.corrupt-1", R"({"sessionId":"aside"})");

  // Broken syntax, text after the end and a repeated key all count as damage.
  for (std::string damaged : {std::string("{broken"), std::string(R"({"sessions":[]} trailing)"),
                              std::string(R"({"sessions":[],"sessions":[]})")}) {
    write_file(bundle_dir() / "index.json", damaged);
    auto index = load_session_runtime_bundle_index(state());
    ASSERT_TRUE(index) << damaged;
    ASSERT_EQ(index->sessions.size(), 2u) << damaged;
    // The entries come from the bundle files and are sorted again by time, 10 before 20, although
    // session-1 was saved first.
    EXPECT_EQ(index->sessions[0].session_id, "session-2");
    EXPECT_EQ(index->sessions[1].session_id, "session-1");
    // Loading moves the damaged file away but does not write the rebuilt index in its place.
    EXPECT_FALSE(fs::exists(bundle_dir() / "index.json"));
  }
  std::size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(bundle_dir())) {
    if (entry.path().filename().string().starts_with("index.json.corrupt-")) ++aside;
  }
  // The corrupt-1 file planted above is counted too, so two means that the loads set aside at
  // least one more.
  EXPECT_GE(aside, 2u);

  // "latest" alone does not write the rebuilt index; a later save does.
  write_file(bundle_dir() / "index.json", "{broken");
  EXPECT_EQ(*resolve_session_id_or_latest(state(), "latest"), "session-1");
  EXPECT_FALSE(fs::exists(bundle_dir() / "index.json"));
  // The first call moved the damaged index away, and a missing index is read as empty rather than
  // rebuilt. The same question now fails although both bundle files are still there.
  EXPECT_FALSE(resolve_session_id_or_latest(state(), "latest"));
}

TEST_F(SessionBundleFiles, IndexThatIsNotUtf8FailsEveryLoadAndStays) {
  ASSERT_TRUE(persist_session_runtime_bundle(state(), make_bundle("session-1", "20")));
  // The byte 0xff cannot occur in UTF-8. Unlike broken JSON, this is not set aside and rebuilt, so
  // the load fails and so does a save, which needs the index.
  write_file(bundle_dir() / "index.json", "{\"sessions\":[\"\xff\"]}");
  EXPECT_FALSE(load_session_runtime_bundle_index(state()));
  EXPECT_FALSE(persist_session_runtime_bundle(state(), make_bundle("session-2", "30")));
  EXPECT_TRUE(fs::exists(bundle_dir() / "index.json"));
}

TEST_F(SessionBundleFiles, The201stSessionPushesOutTheOldestFile) {
  for (int i = 0; i < 201; ++i) {
    ASSERT_TRUE(persist_session_runtime_bundle(state(), make_bundle(fmt::format("session-{}", i), std::to_string(1000 + i))));
    // The oldest holds rounds in a journal, as one whose turn was cut off leaves it.
    if (i == 0) write_file(bundle_dir() / "session-0.journal.jsonl", "{}\n");
  }
  auto index = load_session_runtime_bundle_index(state());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->sessions.size(), 200u);
  // Times run from 1000 to 1200, so session-0 is the oldest and goes when the last session comes
  // in. Its bundle and its journal must both leave the disk.
  EXPECT_EQ(index->sessions.front().session_id, "session-1");
  EXPECT_FALSE(fs::exists(bundle_dir() / "session-0.json"));
  EXPECT_FALSE(fs::exists(bundle_dir() / "session-0.journal.jsonl"));
  EXPECT_TRUE(fs::exists(bundle_dir() / "session-1.json"));
}

TEST_F(SessionBundleFiles, RemovingAnEntryWritesOnlyWhenSomethingWasRemoved) {
  ASSERT_TRUE(remove_session_bundle_meta(state(), "nobody"));
  // Nothing matched, so not even an empty index is created.
  EXPECT_FALSE(fs::exists(bundle_dir() / "index.json"));
  ASSERT_TRUE(persist_session_runtime_bundle(state(), make_bundle("session-1", "20")));
  // The call succeeds but matches nothing. Resolving an id trims it; removing an entry takes it
  // literally.
  ASSERT_TRUE(remove_session_bundle_meta(state(), " session-1"));  // no trimming
  EXPECT_EQ(load_session_runtime_bundle_index(state())->sessions.size(), 1u);
  ASSERT_TRUE(remove_session_bundle_meta(state(), "session-1"));
  EXPECT_TRUE(load_session_runtime_bundle_index(state())->sessions.empty());
}

TEST_F(SessionBundleFiles, UnparsableBundleFailsItsLoadAndStays) {
  write_file(bundle_dir() / "session-9.json", R"({"sessionId":"session-9","messageCount":3.5})");
  auto loaded = load_session_runtime_bundle(state(), "session-9");
  ASSERT_FALSE(loaded);
  // The message carries the position in the text. The bundle stays under its own name, where a
  // damaged index would have been moved aside.
  EXPECT_NE(loaded.error().message().find("line 1 column"), std::string::npos) << loaded.error();
  EXPECT_TRUE(fs::exists(bundle_dir() / "session-9.json"));
}

}  // namespace
}  // namespace vantor::session_runtime
