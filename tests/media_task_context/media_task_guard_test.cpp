/*
 * Checks how an active media task is derived from a session's messages when its metadata holds
 * none, and how a voice.speech request is judged against the task. The tests fill an in-memory
 * store, ask for the record, or pass a VoiceSpeechCheck to the validation, which looks the task up
 * by session id. Validation works the same on a stored task and on a derived one. The helpers that
 * collect quotes, form character pairs and cut text are also tested alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media_task_context/media_task_context.h"
#include "store/app_store.h"

namespace vantor::media_task_context {
namespace {

// A store with session "s" (metadata as given) and its messages, created in this order.
store::AppStore guard_store(const std::vector<std::string>& messages, std::optional<Json> metadata = std::nullopt) {
  store::AppStore store{};
  store::ChatSessionRecord session;
  session.id = "s";
  session.metadata = std::move(metadata);
  store.chat_sessions.push_back(std::move(session));
  for (std::size_t index = 0; index < messages.size(); ++index) {
    store::ChatMessageRecord message;
    message.id = "m" + std::to_string(index);
    message.session_id = "s";
    message.role = "user";
    message.content = messages[index];
    // Starting at 1000 keeps the times at four digits, so they sort alike as text and as numbers.
    message.created_at = std::to_string(1000 + index);
    store.chat_messages.push_back(std::move(message));
  }
  return store;
}

// Derives a task from the messages alone and returns one field of it. The two placeholder texts
// tell "no task" and "no such field" apart from a field that is present but null, as the subject
// name is when none was found.
Json derived_field(const std::vector<std::string>& messages, const char* pointer) {
  const auto record = active_media_task_for_session(guard_store(messages), "s");
  if (!record) return "<no task>";
  return record->value(Json::json_pointer(pointer), Json("<missing>"));
}

TEST(MediaTaskGuardDerive, BuildsTheRecordFromRecentMessages) {
  // The first message gives the name, title and voice id, and the last only the word to continue.
  // The opening sentence is quoted in both of the first two messages, in straight and in curly
  // quotes, but enters the script once. The snippets are joined by a newline.
  const auto record = active_media_task_for_session(
      guard_store({"请为 @anna_1 做口播《 春日 》，voice_abcdef123 \"今天我们聊聊春天的故事\"",
                   "“今天我们聊聊春天的故事”与“第二段也要保留下来”", "继续"}),
      "s");
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (Json{{"taskId", "derived-media-task-s"},
                           {"source", "session-history"},
                           {"kind", "media_generation"},
                           {"nextAction", "continue"},
                           {"subject", {{"name", "anna_1"}, {"voiceId", "voice_abcdef123"}}},
                           {"script", {{"title", "春日"}, {"approvedText", "今天我们聊聊春天的故事\n第二段也要保留下来"}}},
                           {"strictScriptGuard", true}}));
}

TEST(MediaTaskGuardDerive, NeedsAMediaWordAContinueWordAndATitle) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    bool task;
  };
  // Twelve messages follow the one that says to continue, which makes it the 13th latest. Those
  // twelve hold the media word and the title, so the continue word is all that is missing.
  std::vector<std::string> stale_continue{"口播《标题》继续"};
  for (int i = 0; i < 12; ++i) stale_continue.emplace_back("口播《标题》");
  // The three signs may be spread over messages, as in the first row, or share one. A title mark
  // that is never closed gives no title; the rest of the message is not taken instead.
  for (const auto& c : std::vector<Case>{
           {"all three", {"口播《标题》", "继续"}, true},
           {"先做音频 counts as continue", {"TTS《标题》先做音频"}, true},
           {"no continue word", {"口播《标题》", "好的"}, false},
           {"no media word", {"《标题》继续"}, false},
           {"empty title", {"口播《 》继续"}, false},
           {"no closing mark", {"口播《标题 继续"}, false},
           {"continue word only in the 13th latest message", stale_continue, false},
           {"no messages", {}, false},
       }) {
    EXPECT_EQ(active_media_task_for_session(guard_store(c.messages), "s").has_value(), c.task) << c.name;
  }
  // Without a quoted sentence there is still a task, but its script is empty and the strict guard
  // is off. The missing name is stored as null, so at() finds the key.
  const auto empty_script = active_media_task_for_session(guard_store({"口播《标题》继续"}), "s");
  ASSERT_TRUE(empty_script);
  EXPECT_EQ(empty_script->at("strictScriptGuard"), false);
  EXPECT_EQ(empty_script->at("/subject/name"_json_pointer), nullptr);
  EXPECT_EQ(empty_script->at("/script/approvedText"_json_pointer), "");
}

// The latest messages are the latest by time, wherever the store holds them, and other
// sessions' messages between them count for nothing.
TEST(MediaTaskGuardDerive, LatestMessagesGoByTheirTimes) {
  // Thirteen messages are one more than the twelve looked at, so the time of the last decides
  // whether it counts.
  std::vector<std::string> texts(13, "口播《标题》");
  texts.back() = "继续";
  struct Case {
    const char* name;
    std::string continue_time;  // the time of the "继续" message, stored last
    bool task;
  };
  // The other twelve messages run from 1000 to 1011. At 0999 the continue message is older than
  // all of them and falls out. At 1005 it shares its time with one message and only six are newer,
  // so it stays well inside the twelve.
  for (const auto& c : std::vector<Case>{
           {"stored last, made first: 13th latest", "0999", false},
           {"stored last, made last", "2000", true},
           {"made between the others", "1005", true},
       }) {
    store::AppStore store = guard_store(texts);
    store.chat_messages.back().created_at = c.continue_time;
    store::ChatMessageRecord other;
    other.session_id = "other";
    other.content = "口播《标题》继续";
    other.created_at = "0500";
    // The other session's message is the oldest by time but is stored fourth, so places in the
    // store do not match the order of times.
    store.chat_messages.insert(store.chat_messages.begin() + 3, other);
    EXPECT_EQ(active_media_task_for_session(store, "s").has_value(), c.task) << c.name;
  }
}

TEST(MediaTaskGuardDerive, MetadataObjectWinsOverMessages) {
  const std::vector<std::string> messages{"口播《标题》继续"};
  const Json stored = {{"taskId", "t-9"}};
  // The stored object is returned as it is, with none of the derived fields added.
  EXPECT_EQ(active_media_task_for_session(guard_store(messages, Json{{"activeMediaTask", stored}}), "s"), stored);
  // Text where the task object belongs does not count as a stored task, so the messages are used.
  const auto derived = active_media_task_for_session(guard_store(messages, Json{{"activeMediaTask", "t-9"}}), "s");
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->at("taskId"), "derived-media-task-s");
  EXPECT_FALSE(active_media_task_for_session(guard_store(messages), "other"));
}

TEST(MediaTaskGuardDerive, SubjectNameRules) {
  struct Case {
    std::string text;
    Json name;
  };
  // A name after the label ends at a bracket of either width or at the line end, and the later of
  // two labels wins. A mention is taken before a label that follows it, but an @ with no name
  // behind it gives way to the label.
  for (const auto& c : std::vector<Case>{
           {"角色:小明（主角）", "小明"},
           {"角色: 小明\n角色：小红(配角)", "小红"},
           {"subjectName:Bob\r\n", "Bob"},
           {"@ann-2_x 你好 角色:Bob", "ann-2_x"},
           {"@ 角色:Bob", "Bob"},
           {"没有名字", nullptr},
       }) {
    // The fixed start of the message already makes a task, so the rows differ only in the name.
    EXPECT_EQ(derived_field({"口播《标题》继续 " + c.text}, "/subject/name"), c.name) << c.text;
  }
}

TEST(MediaTaskGuardDerive, VoiceIdFromTextElseFromTheNamedSubject) {
  struct Case {
    std::string text;
    Json voice;
  };
  // Three characters after "voice_" are too few for an id, and six are enough. Quotes and
  // full-width commas end the id and are not part of it.
  for (const auto& c : std::vector<Case>{
           {"voice_abc", nullptr},
           {"'voice_abcdef'", "voice_abcdef"},
           {"id，voice_zz_123456，", "voice_zz_123456"},
           {"@Ann", "v-ann"},
           {"@Nobody", nullptr},
       }) {
    store::AppStore store = guard_store({"口播《标题》继续 " + c.text});
    store::SubjectRecord subject;
    subject.name = "ann";
    // "@Ann" finds this subject despite the capital. Its voiceId is blank, so the id is used
    // instead and trimmed to "v-ann".
    subject.voice = Json{{"voiceId", " "}, {"id", " v-ann "}};
    store.subjects.push_back(subject);
    const auto record = active_media_task_for_session(store, "s");
    ASSERT_TRUE(record) << c.text;
    EXPECT_EQ(record->at("/subject/voiceId"_json_pointer), c.voice) << c.text;
  }
}

TEST(MediaTaskGuardText, QuotedSnippetsGramsAndCuts) {
  std::vector<std::string> snippets;
  // Of the four snippets only one is kept, without its outer spaces: the first has five characters
  // where six are enough, the second has no Chinese text and the last is never closed.
  collect_quoted_snippets("\"五个字正好\" \"long english text\" \" 这段有六个字 \" \"没关", "\"", "\"", snippets);
  EXPECT_EQ(snippets, std::vector<std::string>{"这段有六个字"});
  EXPECT_EQ(derived_field({"口播《标题》继续 \"重复的一段台词\" “重复的一段台词”"}, "/script/approvedText"),
            "重复的一段台词");

  // Each pair is two neighbouring characters, so four characters give three pairs, and a text of
  // one character or none gives no pairs.
  EXPECT_EQ(char_grams(""), std::vector<std::string>{});
  EXPECT_EQ(char_grams("中"), std::vector<std::string>{});
  EXPECT_EQ(char_grams("aa中a"), (std::vector<std::string>{"aa", "a中", "中a"}));
  // The limit counts characters, not bytes, and a text exactly at the limit gets no dots.
  EXPECT_EQ(truncate_chars("春天来了", 4), "春天来了");
  EXPECT_EQ(truncate_chars("春天来了", 2), "春天...");
}

TEST(MediaTaskGuardValidate, RefusesAnotherVoiceOrAnUnrelatedText) {
  const Json task = {{"taskId", " t-1 "},
                     {"subject", {{"name", "Ann"}, {"voiceId", " voice_task "}}},
                     {"script", {{"title", "春日"}, {"approvedText", "abcdefghij"}}}};
  const store::AppStore store = guard_store({}, Json{{"activeMediaTask", task}});
  // One shared piece in 24 is about 4 percent and is refused. Two in 24 are about 8.3 percent and
  // pass, so these two inputs lie on either side of the limit.
  const std::string unrelated_24 = "abqqqqqqqqqqqqqqqqqqqqqqq";  // 1 of 24 pieces in the script
  const std::string related_24 = "abcqqqqqqqqqqqqqqqqqqqqqq";    // 2 of 24 pieces
  // Sets only the session and the values given, so what a row leaves out is absent rather than
  // empty.
  auto check = [](std::optional<std::string> voice, std::optional<std::string> input = std::nullopt) {
    VoiceSpeechCheck made;
    made.session_id = "s";
    made.voice_id = std::move(voice);
    made.input = std::move(input);
    return made;
  };
  // The voice "x" is not the task's voice, so this row shows that the flag lifts the voice check
  // as well as the script check.
  VoiceSpeechCheck allowed = check("x");
  allowed.allow_script_mismatch = true;
  // Without a session id no task can be looked up, and even another voice passes.
  VoiceSpeechCheck no_session = check("voice_other");
  no_session.session_id.reset();
  // The segment texts are judged together as one input, here 12 and 8 unrelated characters.
  VoiceSpeechCheck segments = check(std::nullopt);
  segments.segment_texts = std::vector<std::string>{"qqqqqqqqqqqq", "qqqqqqqq"};
  VoiceSpeechCheck no_segments = check(std::nullopt);
  no_segments.segment_texts = std::vector<std::string>{};
  struct Case {
    const char* name;
    VoiceSpeechCheck check;
    std::optional<std::string_view> refusal;
  };
  // Eleven unrelated characters pass because so short a text is not judged. In the row that
  // contains the script, "A-B-C defghij" becomes "abcdefghij" once punctuation and spaces are
  // dropped, which is the whole approved text, so the letters around it do not matter. Punctuation
  // alone leaves nothing to judge.
  for (const auto& c : std::vector<Case>{
           {"other voice", check("voice_other"), kVoiceMismatchCode},
           {"same voice trimmed", check("voice_task"), std::nullopt},
           {"allow flag", allowed, std::nullopt},
           {"no session", no_session, std::nullopt},
           {"unrelated input", check(std::nullopt, unrelated_24), kScriptMismatchCode},
           {"8 percent shared", check(std::nullopt, related_24), std::nullopt},
           {"11 characters", check(std::nullopt, "zzzzzzzzzzz"), std::nullopt},
           {"contains the script", check(std::nullopt, "zzzz A-B-C defghij zzzzzzz"), std::nullopt},
           {"no text", check(std::nullopt), std::nullopt},
           {"segments joined", segments, kScriptMismatchCode},
           {"no segment text", no_segments, std::nullopt},
           {"punctuation only", check(std::nullopt, "，。！？，。！？，。！？，。"), std::nullopt},
       }) {
    const auto verdict = validate_voice_speech_payload(store, c.check);
    if (!c.refusal) {
      EXPECT_TRUE(verdict.has_value()) << c.name;
    } else {
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error().at("code"), *c.refusal) << c.name;
    }
  }
  const auto refusal = validate_voice_speech_payload(store, check("voice_other"));
  ASSERT_FALSE(refusal.has_value());
  // The taskId is trimmed in this summary, but the voiceId is shown as stored, spaces included,
  // although the comparison ignores them.
  EXPECT_EQ(refusal.error(),
            (Json{{"code", "VOICE_SPEECH_VOICE_MISMATCH"},
                  {"message", "voice.speech voiceId does not match the active media task subject voice."},
                  {"activeTask",
                   {{"taskId", "t-1"},
                    {"subjectName", "Ann"},
                    {"voiceId", " voice_task "},
                    {"scriptTitle", "春日"},
                    {"scriptAnchors", "abcdefghij"}}},
                  {"suggestedFix",
                   "Continue the active media task: use the active script title/anchors as voice.speech input, keep "
                   "the active voiceId, or set allowScriptMismatch=true only when the user explicitly changes the "
                   "task."}}));
  EXPECT_EQ(mismatch_error(kScriptMismatchCode, Json::object())["activeTask"]["taskId"], nullptr);
}

TEST(MediaTaskGuardValidate, JudgesChineseScriptsByCharacterPairs) {
  // The metadata is empty, so the task and its approved script both come from this message.
  const store::AppStore store =
      guard_store({"请给 @Ann 做口播《春日》，台词“今天我们聊聊春天的故事和花开的声音”，继续"});
  VoiceSpeechCheck check;
  check.session_id = "s";
  // The input does not contain the whole script, yet its first 11 characters are the script's
  // opening. Without punctuation it has 12 pairs, of which 10 are in the script, far above the
  // limit.
  check.input = "今天我们聊聊春天的故事，好吗？";
  EXPECT_TRUE(validate_voice_speech_payload(store, check));
  // None of this text's pairs occurs in the script, and it is long enough to be judged.
  check.input = "营销SOP通用文案模板第一条示例";
  const auto refusal = validate_voice_speech_payload(store, check);
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(refusal.error().at("code"), "VOICE_SPEECH_SCRIPT_MISMATCH");
  // The derived id shows that the refusal rests on the task built from the messages.
  EXPECT_EQ(refusal.error().at("/activeTask/taskId"_json_pointer), "derived-media-task-s");
}

}  // namespace
}  // namespace vantor::media_task_context
