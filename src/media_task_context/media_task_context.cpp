#include "media_task_context/media_task_context.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "store/app_store.h"

namespace vantor::media_task_context {

namespace {

constexpr std::size_t kCorpusMessages = 12;
constexpr std::size_t kCorpusChars = 12000;
constexpr std::size_t kApprovedPassages = 12;
constexpr std::size_t kPromptScriptChars = 2400;
constexpr std::size_t kMinQuotedChars = 6;
constexpr std::size_t kMinVoiceIdBytes = 12;
constexpr std::size_t kMinJudgedChars = 12;
constexpr double kMinSharedGramRatio = 0.08;

constexpr std::array<std::string_view, 7> kMediaWords = {"音频", "视频", "TTS", "tts", "voice.speech", "朗诵", "口播"};
constexpr std::array<std::string_view, 3> kContinueWords = {"继续", "先做音频", "做音频"};
constexpr std::array<std::string_view, 4> kNameMarkers = {"角色:", "角色：", "subjectName:", "subjectName："};

// One character of UTF-8 text: its code point (U+FFFD for a byte that starts no valid
// character) and its bytes.
struct TextChar {
  char32_t code_point;
  std::string_view bytes;
};

TextChar char_at(std::string_view text, std::size_t at) {
  const std::size_t length = utf8_char_length(text, at);
  const auto lead = static_cast<unsigned char>(text[at]);
  char32_t code_point = 0xFFFD;
  if (length == 1) {
    if (lead < 0x80) code_point = lead;
  } else {
    code_point = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
  }
  return {code_point, text.substr(at, length)};
}

std::vector<TextChar> text_chars(std::string_view text) {
  std::vector<TextChar> chars;
  for (std::size_t at = 0; at < text.size();) {
    chars.push_back(char_at(text, at));
    at += chars.back().bytes.size();
  }
  return chars;
}

bool is_cjk_ideograph(char32_t code_point) { return code_point >= 0x4E00 && code_point <= 0x9FFF; }

bool is_ascii_alphanumeric(char32_t code_point) {
  return (code_point >= '0' && code_point <= '9') || (code_point >= 'a' && code_point <= 'z') ||
         (code_point >= 'A' && code_point <= 'Z');
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// The string at a JSON pointer of the record; anything else counts as missing.
std::optional<std::string> media_task_text(const Json& record, const char* pointer) {
  const Json::json_pointer at(pointer);
  if (!record.contains(at)) return std::nullopt;
  const Json& value = record.at(at);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The contents of the session's latest messages, oldest first, one per line.
std::string message_corpus(const store::AppStore& store, std::string_view session_id) {
  std::vector<const store::ChatMessageRecord*> messages;
  // Messages are stored in the order they were made, so their times almost always
  // ascend already: the sort is paid only when one does not, as every round asks.
  bool in_order = true;
  for (const store::ChatMessageRecord& message : store.chat_messages) {
    if (message.session_id != session_id) continue;
    if (!messages.empty() && message.created_at < messages.back()->created_at) in_order = false;
    messages.push_back(&message);
  }
  if (!in_order) {
    std::ranges::stable_sort(messages, {}, [](const store::ChatMessageRecord* message) -> const std::string& {
      return message->created_at;
    });
  }
  const std::size_t first = messages.size() > kCorpusMessages ? messages.size() - kCorpusMessages : 0;
  std::string corpus;
  for (std::size_t index = first; index < messages.size(); ++index) {
    if (index > first) corpus += '\n';
    corpus += messages[index]->content;
  }
  return truncate_chars(corpus, kCorpusChars);
}

// The text between the first "《" and the first "》" after it, trimmed; none when empty.
std::optional<std::string> corpus_title(std::string_view corpus) {
  const std::size_t open = corpus.find("《");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + std::string_view("《").size();
  const std::size_t close = corpus.find("》", start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view title = trim_text(corpus.substr(start, close - start));
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

// The name after the first "@" (ASCII letters, digits, "-" and "_"), else the first
// word after one of the role markers.
std::optional<std::string> corpus_subject_name(std::string_view corpus) {
  if (const std::size_t at = corpus.find('@'); at != std::string_view::npos) {
    std::size_t end = at + 1;
    while (end < corpus.size() && (is_ascii_alphanumeric(static_cast<unsigned char>(corpus[end])) ||
                                   corpus[end] == '-' || corpus[end] == '_')) {
      ++end;
    }
    if (end > at + 1) return std::string(corpus.substr(at + 1, end - at - 1));
  }
  for (std::string_view marker : kNameMarkers) {
    const std::size_t found = corpus.find(marker);
    if (found == std::string_view::npos) continue;
    std::string_view line = corpus.substr(found + marker.size());
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t end = 0;
    while (end < line.size()) {
      const TextChar c = char_at(line, end);
      if (is_unicode_white_space(c.code_point) || c.code_point == U'(' || c.code_point == U'（') break;
      end += c.bytes.size();
    }
    const std::string_view name = trim_text(line.substr(0, end));
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

// The first word of the corpus that looks like a voice id ("voice_…", 12 bytes or more).
std::optional<std::string> corpus_voice_id(std::string_view corpus) {
  std::size_t piece_start = 0;
  auto take_piece = [&](std::size_t end) -> std::optional<std::string> {
    const std::string_view piece = corpus.substr(piece_start, end - piece_start);
    if (piece.size() >= kMinVoiceIdBytes && piece.starts_with("voice_")) return std::string(trim_text(piece));
    return std::nullopt;
  };
  for (std::size_t at = 0; at < corpus.size();) {
    const TextChar c = char_at(corpus, at);
    const bool separator = is_unicode_white_space(c.code_point) || c.code_point == U'"' || c.code_point == U'\'' ||
                           c.code_point == U',' || c.code_point == U'`' || c.code_point == U'，';
    if (separator) {
      if (auto voice = take_piece(at)) return voice;
      piece_start = at + c.bytes.size();
    }
    at += c.bytes.size();
  }
  return take_piece(corpus.size());
}

// The voice of the first subject with this name (ASCII case ignored).
std::optional<std::string> subject_voice_id(const store::AppStore& store, std::string_view name) {
  auto subject = std::ranges::find_if(
      store.subjects, [&](const store::SubjectRecord& record) { return equals_ignore_ascii_case(record.name, name); });
  if (subject == store.subjects.end() || !subject->voice) return std::nullopt;
  for (std::string_view key : {"voiceId", "id"}) {
    if (auto id = payload_string(*subject->voice, key)) return id;
  }
  return std::nullopt;
}

// The distinct quoted passages (ASCII quotes first, then curly ones), at most 12, one
// per line.
std::string approved_text(std::string_view corpus) {
  std::vector<std::string> snippets;
  collect_quoted_snippets(corpus, "\"", "\"", snippets);
  collect_quoted_snippets(corpus, "“", "”", snippets);
  std::vector<std::string> kept;
  for (std::string& snippet : snippets) {
    if (kept.size() == kApprovedPassages) break;
    if (std::ranges::find(kept, snippet) == kept.end()) kept.push_back(std::move(snippet));
  }
  std::string joined;
  for (std::size_t index = 0; index < kept.size(); ++index) {
    if (index > 0) joined += '\n';
    joined += kept[index];
  }
  return joined;
}

std::optional<Json> derive_media_task(const store::AppStore& store, std::string_view session_id) {
  const std::string corpus = message_corpus(store, session_id);
  if (corpus.empty()) return std::nullopt;
  if (!contains_any(corpus, kMediaWords) || !contains_any(corpus, kContinueWords)) return std::nullopt;
  std::optional<std::string> title = corpus_title(corpus);
  if (!title) return std::nullopt;
  const std::optional<std::string> name = corpus_subject_name(corpus);
  std::optional<std::string> voice_id = corpus_voice_id(corpus);
  if (!voice_id && name) voice_id = subject_voice_id(store, *name);
  std::string approved = approved_text(corpus);
  const bool strict = !is_blank(approved);
  return Json{{"taskId", "derived-media-task-" + std::string(session_id)},
              {"source", "session-history"},
              {"kind", "media_generation"},
              {"nextAction", "continue"},
              {"subject", {{"name", text_or_null(name)}, {"voiceId", text_or_null(voice_id)}}},
              {"script", {{"title", std::move(*title)}, {"approvedText", std::move(approved)}}},
              {"strictScriptGuard", strict}};
}

// The speech text of the request: "input", else the segments' texts one per line.
std::string speech_text(const VoiceSpeechCheck& check) {
  if (check.input) return *check.input;
  if (!check.segment_texts) return {};
  std::string joined;
  for (const std::string& text : *check.segment_texts) {
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return joined;
}

// Whether the speech text keeps to the approved script closely enough.
bool speech_follows_script(std::string_view text, std::string_view script) {
  const std::string normalized_text = script_match_key(text);
  const std::string normalized_script = script_match_key(script);
  if (normalized_text.empty() || normalized_script.empty()) return true;
  if (normalized_text.find(normalized_script) != std::string::npos ||
      normalized_script.find(normalized_text) != std::string::npos) {
    return true;
  }
  std::vector<std::string> script_grams = char_grams(normalized_script);
  const std::unordered_set<std::string> script_set(std::make_move_iterator(script_grams.begin()),
                                                   std::make_move_iterator(script_grams.end()));
  if (script_set.empty()) return true;
  const std::vector<std::string> text_grams = char_grams(normalized_text);
  if (text_grams.empty()) return true;
  const auto shared = std::ranges::count_if(text_grams, [&](const std::string& gram) { return script_set.contains(gram); });
  return static_cast<double>(shared) / static_cast<double>(text_grams.size()) >= kMinSharedGramRatio;
}

}  // namespace

std::string script_match_key(std::string_view text) {
  std::string key;
  for (const TextChar& c : text_chars(text)) {
    if (is_ascii_alphanumeric(c.code_point)) {
      key += static_cast<char>(c.code_point >= 'A' && c.code_point <= 'Z' ? c.code_point + 32 : c.code_point);
    } else if (is_cjk_ideograph(c.code_point)) {
      key += c.bytes;
    }
  }
  return key;
}

std::vector<std::string> char_grams(std::string_view text) {
  const std::vector<TextChar> chars = text_chars(text);
  std::vector<std::string> grams;
  for (std::size_t index = 1; index < chars.size(); ++index) {
    grams.push_back(std::string(chars[index - 1].bytes) + std::string(chars[index].bytes));
  }
  return grams;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  return std::string(take_chars(text, limit)) + "...";
}

void collect_quoted_snippets(std::string_view text, std::string_view opening, std::string_view closing,
                             std::vector<std::string>& snippets) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find(opening, from);
    if (open == std::string_view::npos) return;
    const std::size_t start = open + opening.size();
    const std::size_t close = text.find(closing, start);
    if (close == std::string_view::npos) return;
    const std::string_view passage = trim_text(text.substr(start, close - start));
    if (char_count(passage) >= kMinQuotedChars &&
        std::ranges::any_of(text_chars(passage), [](const TextChar& c) { return is_cjk_ideograph(c.code_point); })) {
      snippets.emplace_back(passage);
    }
    from = close + closing.size();
  }
}

std::optional<Json> active_media_task_for_session(const store::AppStore& store, std::optional<std::string_view> session_id) {
  if (!session_id) return std::nullopt;
  const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, *session_id);
  if (!session) return std::nullopt;
  if (session->metadata && session->metadata->is_object()) {
    auto task = session->metadata->find("activeMediaTask");
    if (task != session->metadata->end() && task->is_object()) return *task;
  }
  return derive_media_task(store, *session_id);
}

Json mismatch_error(std::string_view code, const Json& record) {
  std::optional<std::string> task_id = media_task_text(record, "/taskId");
  if (task_id) task_id = std::string(trim_text(*task_id));
  const bool voice = code == kVoiceMismatchCode;
  return Json{{"code", code},
              {"message", voice ? "voice.speech voiceId does not match the active media task subject voice."
                                : "voice.speech input does not match the active media task script."},
              {"activeTask",
               {{"taskId", text_or_null(task_id)},
                {"subjectName", text_or_null(media_task_text(record, "/subject/name"))},
                {"voiceId", text_or_null(media_task_text(record, "/subject/voiceId"))},
                {"scriptTitle", text_or_null(media_task_text(record, "/script/title"))},
                {"scriptAnchors", text_or_null(media_task_text(record, "/script/approvedText"))}}},
              {"suggestedFix",
               "Continue the active media task: use the active script title/anchors as voice.speech input, keep the "
               "active voiceId, or set allowScriptMismatch=true only when the user explicitly changes the task."}};
}

std::expected<void, Json> validate_voice_speech_payload(const store::AppStore& store, const VoiceSpeechCheck& check) {
  if (check.allow_script_mismatch) return {};
  const std::optional<Json> record = active_media_task_for_session(store, check.session_id);
  if (!record) return {};

  if (const auto& voice_id = check.voice_id) {
    const std::optional<std::string> task_voice = media_task_text(*record, "/subject/voiceId");
    if (task_voice && !is_blank(*task_voice) && trim_text(*task_voice) != *voice_id) {
      return std::unexpected(mismatch_error(kVoiceMismatchCode, *record));
    }
  }

  const std::string text = speech_text(check);
  const std::string_view trimmed_text = trim_text(text);
  if (trimmed_text.empty()) return {};
  const std::optional<std::string> script = media_task_text(*record, "/script/approvedText");
  if (!script || is_blank(*script) || char_count(trimmed_text) < kMinJudgedChars) return {};
  if (speech_follows_script(trimmed_text, *script)) return {};
  return std::unexpected(mismatch_error(kScriptMismatchCode, *record));
}

std::string active_media_task_prompt_section(const store::AppStore& store, std::optional<std::string_view> session_id) {
  const std::optional<Json> record = active_media_task_for_session(store, session_id);
  if (!record) return {};
  std::string task_id = "active-media-task";
  if (auto id = media_task_text(*record, "/taskId"); id && !is_blank(*id)) task_id = std::string(trim_text(*id));
  std::string section =
      "Active Media Task:\n- taskId: " + task_id +
      "\n- Continuation rule: short replies such as `继续`, `继续做音频`, or `先做音频` continue this exact task. Do not "
      "replace the script with a new marketing, SOP, or generic口播文案."
      "\n- For `voice.speech`, the `input` must be the active script text or a direct chunk from it, and `voiceId` "
      "must match the active subject voice when provided."
      "\n- `voice.speech` controls are model-specific. If this active media task is a video / 口播视频 / 数字人 "
      "continuation, the video workflow must remain owned by `video-director`; do not start from `cosyvoice-ssml`. "
      "For CosyVoice models such as cosyvoice-v3.5-plus, activate `cosyvoice-ssml` only when `video-director` has "
      "already confirmed a digital-human / VideoRetalk / asset-library talking-head task and this is the approved "
      "character speech-track TTS substep. In that narrow flow, activation only updates instructions and will not "
      "return SSML; use ordered `segments` with complete `<speak rate=\"...\" pitch=\"...\" volume=\"...\">...</speak>` "
      "SSML inputs plus per-segment prompts. For ordinary audio or non-digital-human tasks, keep CosyVoice payloads "
      "conservative and do not activate `cosyvoice-ssml`. For MiniMax models such as speech-2.8-turbo, activate "
      "`tts-director` for expressive work and use `emotion`, speed/pitch, MiniMax pause markers like <#0.6#>, and "
      "ordered `segments` when needed.";
  // The values are shown as stored; blank ones are left out.
  for (auto [label, pointer] : {std::pair{"- subjectName: ", "/subject/name"},
                                std::pair{"- voiceId: ", "/subject/voiceId"},
                                std::pair{"- scriptTitle: ", "/script/title"}}) {
    if (auto value = media_task_text(*record, pointer); value && !is_blank(*value)) {
      section += "\n" + std::string(label) + *value;
    }
  }
  if (auto approved = media_task_text(*record, "/script/approvedText"); approved && !is_blank(*approved)) {
    section += "\n- approvedScriptAnchors:\n" + truncate_chars(*approved, kPromptScriptChars);
  }
  return section;
}

}  // namespace vantor::media_task_context
