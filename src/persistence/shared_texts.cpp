#include "persistence/shared_texts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "base/json_text.h"
#include "persistence/written_files.h"

namespace vantor::persistence {

namespace {

// Drawn once per process and never written anywhere but into a save's scratch text.
const std::string& stand_in_token() {
  static const std::string token = [] {
    std::random_device random;
    return fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
  }();
  return token;
}

}  // namespace

namespace {

struct KeptText {
  // The text itself, shared with a record that holds it where one was given.
  SharedText text;
  std::shared_ptr<const std::string> escaped;
  std::optional<std::size_t> digest;  // of `escaped`, once asked for
};

// The last long texts escaped, newest first. Each costs its text twice over, so only a
// few are kept: those of the answer being saved.
constexpr std::size_t kKeptTexts = 2;
std::mutex kept_texts_lock;
std::deque<KeptText>& kept_texts() {
  static auto* kept = new std::deque<KeptText>;  // never destroyed: saves may run at exit
  return *kept;
}

}  // namespace

namespace {

// The kept escaped form of `text`, when there is one. A record's own text found where
// a copy was kept takes the copy's place, which then goes.
std::shared_ptr<const std::string> kept_escaped(std::string_view text, const SharedText* shared) {
  std::lock_guard lock(kept_texts_lock);
  for (KeptText& kept : kept_texts()) {
    if (shared && !shared->empty() && kept.text.shares_buffer_with(*shared)) return kept.escaped;
    if (kept.text.size() == text.size() && std::memcmp(kept.text.data(), text.data(), text.size()) == 0) {
      if (shared) kept.text = *shared;
      return kept.escaped;
    }
  }
  return nullptr;
}

std::shared_ptr<const std::string> escape_and_keep(std::string_view text, const SharedText* shared) {
  if (auto found = kept_escaped(text, shared)) return found;
  auto escaped = std::make_shared<std::string>();
  escaped->reserve(text.size() + text.size() / 16 + 2);
  append_json_string(*escaped, text);
  // A text with many characters to escape outgrew the room: kept, it holds its size.
  if (escaped->capacity() > escaped->size() + escaped->size() / 4) escaped->shrink_to_fit();
  std::lock_guard lock(kept_texts_lock);
  auto& kept = kept_texts();
  kept.push_front(KeptText{shared ? *shared : SharedText(text), escaped, std::nullopt});
  if (kept.size() > kKeptTexts) kept.pop_back();
  return escaped;
}

}  // namespace

std::shared_ptr<const std::string> escaped_long_text(std::string_view text) { return escape_and_keep(text, nullptr); }

std::shared_ptr<const std::string> escaped_shared_long_text(const SharedText& text) { return escape_and_keep(text, &text); }

void forget_escaped_long_texts() {
  std::deque<KeptText> gone;
  {
    std::lock_guard lock(kept_texts_lock);
    gone.swap(kept_texts());
  }
}

std::size_t escaped_long_text_digest(const std::shared_ptr<const std::string>& escaped) {
  {
    std::lock_guard lock(kept_texts_lock);
    for (const KeptText& kept : kept_texts()) {
      if (kept.escaped == escaped && kept.digest) return *kept.digest;
    }
  }
  // Made without the lock: other writers go on finding their texts meanwhile.
  const std::size_t digest = text_digest(*escaped);
  std::lock_guard lock(kept_texts_lock);
  for (KeptText& kept : kept_texts()) {
    if (kept.escaped == escaped) kept.digest = digest;
  }
  return digest;
}

std::shared_ptr<const std::string> SharedTexts::escaped_shared(const LongTextField& field) {
  held_.push_back(field.shared() ? escaped_shared_long_text(*field.shared()) : escaped_long_text(field.text()));
  return held_.back();
}

namespace {

struct StandInPlace {
  std::size_t at;    // in the text searched
  std::size_t size;  // of the escaped stand-in
  std::size_t text;  // which long text
};

// Where each of `count` stand-ins stands in `written`, in text order; nothing unless
// each of them stands there exactly once.
std::optional<std::vector<StandInPlace>> find_stand_ins(std::string_view written, std::size_t count) {
  std::vector<StandInPlace> places;
  places.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string quoted;
    append_json_string(quoted, long_text_stand_in(i));
    const std::size_t at = written.find(quoted);
    if (at == std::string_view::npos || written.find(quoted, at + 1) != std::string_view::npos) return std::nullopt;
    places.push_back({at, quoted.size(), i});
  }
  std::sort(places.begin(), places.end(), [](const StandInPlace& a, const StandInPlace& b) { return a.at < b.at; });
  return places;
}

}  // namespace

bool SharedTexts::place_long_texts(PiecedText& out, std::string_view written,
                                   const std::vector<std::shared_ptr<const std::string>>& texts) {
  auto places = find_stand_ins(written, texts.size());
  if (!places) return false;
  std::size_t from = 0;
  for (const StandInPlace& place : *places) {
    out.runs().append(written.substr(from, place.at - from));
    out.append_shared(texts[place.text]);
    from = place.at + place.size;
  }
  out.runs().append(written.substr(from));
  return true;
}

void PiecedText::append_shared(std::shared_ptr<const std::string> text) {
  if (!text || text->empty()) return;
  shared_.emplace_back(runs_.size(), std::move(text));
}

void PiecedText::clear() {
  runs_.clear();
  shared_.clear();
}

std::size_t PiecedText::size() const {
  std::size_t size = runs_.size();
  for (const auto& [at, text] : shared_) size += text->size();
  return size;
}

std::vector<std::string_view> PiecedText::pieces() const {
  std::vector<std::string_view> pieces;
  pieces.reserve(shared_.size() * 2 + 1);
  std::size_t from = 0;
  for (const auto& [at, text] : shared_) {
    if (at > from) pieces.emplace_back(runs_.data() + from, at - from);
    pieces.emplace_back(*text);
    from = at;
  }
  if (runs_.size() > from) pieces.emplace_back(runs_.data() + from, runs_.size() - from);
  return pieces;
}

std::size_t PiecedText::digest() const {
  TextDigest digest;
  for (std::string_view piece : pieces()) digest.add(piece);
  return digest.value();
}

std::size_t PiecedText::piece_digest() const {
  if (shared_.empty()) return text_digest(runs_);
  // Each piece's digest and length folded in order.
  std::size_t digest = 0xcbf29ce484222325ULL;
  auto fold = [&](std::size_t piece, std::size_t length) {
    digest = (digest ^ piece) * 1099511628211ULL;
    digest = (digest ^ length) * 1099511628211ULL;
  };
  std::size_t from = 0;
  for (const auto& [at, text] : shared_) {
    if (at > from) fold(text_digest(std::string_view(runs_).substr(from, at - from)), at - from);
    fold(escaped_long_text_digest(text), text->size());
    from = at;
  }
  if (runs_.size() > from) fold(text_digest(std::string_view(runs_).substr(from)), runs_.size() - from);
  return digest;
}

std::string PiecedText::flattened() const {
  std::string text;
  text.reserve(size());
  for (std::string_view piece : pieces()) text.append(piece);
  return text;
}

std::string long_text_stand_in(std::size_t i) { return fmt::format("\x01{}-{}\x01", stand_in_token(), i); }

bool splice_long_texts(std::string& out, std::size_t start, const std::vector<const std::string*>& texts) {
  struct Place {
    std::size_t at;
    std::size_t size;
    const std::string* text;
  };
  std::vector<Place> places;
  places.reserve(texts.size());
  const std::string_view written = std::string_view(out).substr(start);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string quoted;
    append_json_string(quoted, long_text_stand_in(i));
    const std::size_t at = written.find(quoted);
    if (at == std::string_view::npos || written.find(quoted, at + 1) != std::string_view::npos) return false;
    places.push_back({start + at, quoted.size(), texts[i]});
  }
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.at < b.at; });
  // What was written is small with the long texts out: it is set aside and put back
  // piece by piece around them.
  const std::string rest = out.substr(start);
  std::size_t size = rest.size();
  for (const Place& place : places) size += place.text->size() - place.size;
  out.resize(start);
  out.reserve(start + size);
  std::size_t from = 0;
  for (const Place& place : places) {
    out.append(rest, from, place.at - start - from);
    out.append(*place.text);
    from = place.at - start + place.size;
  }
  out.append(rest, from);
  return true;
}

LongTextFields long_text_fields(store::ChatMessageRecord& record) {
  return {&record.content, record.display_content ? LongTextField(&*record.display_content) : nullptr};
}

LongTextFields long_text_fields(runtime_records::SessionTranscriptRecord& record) {
  return {&record.content};
}

LongTextFields long_text_fields(PersistedSessionArtifacts& records) {
  LongTextFields fields;
  for (auto& message : records.chat_messages) {
    if (message.content.size() >= SharedTexts::kShortestShared) fields.push_back(&message.content);
    if (message.display_content && message.display_content->size() >= SharedTexts::kShortestShared) {
      fields.push_back(&*message.display_content);
    }
  }
  for (auto& transcript : records.session_transcript_records) {
    if (transcript.content.size() >= SharedTexts::kShortestShared) fields.push_back(&transcript.content);
  }
  return fields;
}

}  // namespace vantor::persistence
