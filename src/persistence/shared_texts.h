#pragma once

// Long texts that one save writes several times, escaped once. A long answer stands in
// its chat message and in its transcript record, and each of them goes into the
// session file and into the artifact file: four JSON strings of the same text. The
// save escapes such a text the first time it meets it and puts the same escaped bytes
// wherever the text stands, so every file holds exactly what writing each record on its
// own gives.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shared_text.h"
#include "persistence/session_artifacts.h"
#include "store/chat_records.h"

namespace vantor::persistence {

// The JSON string of a long text, quotes included, as the record writers write it,
// shared by every writer of this process: a long answer goes into the runtime bundle,
// the transcript, the session file and the artifact file, and is escaped once for all
// of them. The last few such texts are kept.
std::shared_ptr<const std::string> escaped_long_text(std::string_view text);
// The same for a record's shared text, which the kept text then shares.
std::shared_ptr<const std::string> escaped_shared_long_text(const SharedText& text);

// Lets go of the kept texts (writers holding one keep theirs): after a deletion, which
// may leave them the only copies of a removed answer.
void forget_escaped_long_texts();

// The text put in place of the `i`th long text while the rest of a value is written: a
// control character, a random token of this process and the number, so no text holds
// it by chance.
std::string long_text_stand_in(std::size_t i);

// Replaces the escaped stand-ins in `out` past `start` by `texts`, in their order;
// false (and `out` untouched) unless each of them stands there exactly once.
bool splice_long_texts(std::string& out, std::size_t start, const std::vector<const std::string*>& texts);

// A file's text as short runs written for it and long escaped texts shared with the
// other writers, in order. It is written to the file piece by piece, so a long text is
// never copied into a file's text only to be copied out again.
// `text_digest` of an escaped long text handed out by `escaped_long_text`, made once
// while the text is kept.
std::size_t escaped_long_text_digest(const std::shared_ptr<const std::string>& escaped);

class PiecedText {
 public:
  // The runs between the long texts; writers append to it.
  std::string& runs() { return runs_; }
  const std::string& runs() const { return runs_; }
  // Puts a long text at the current end.
  void append_shared(std::shared_ptr<const std::string> text);
  void clear();
  bool empty() const { return size() == 0; }
  std::size_t size() const;
  // The pieces in file order, none of them empty.
  std::vector<std::string_view> pieces() const;
  // `text_digest` of the whole text.
  std::size_t digest() const;
  // A digest of the pieces rather than of the bytes, which costs each long text's
  // bytes once per process: for a text added to a file whose digest is chained from
  // the file's before (an append), never to be compared with `text_digest` of a text.
  std::size_t piece_digest() const;
  // The whole text in one string.
  std::string flattened() const;

 private:
  std::string runs_;
  // Each long text with the length of the runs before it.
  std::vector<std::pair<std::size_t, std::shared_ptr<const std::string>>> shared_;
};

// A record's field that may hold a long text, plain or shared; nothing when null.
class LongTextField {
 public:
  LongTextField(std::nullptr_t) {}
  LongTextField(std::string* text) : plain_(text) {}
  LongTextField(SharedText* text) : shared_(text) {}

  explicit operator bool() const { return plain_ || shared_; }
  std::string_view text() const { return plain_ ? std::string_view(*plain_) : std::string_view(*shared_); }
  const SharedText* shared() const { return shared_; }

  // What stood in the field while a stand-in takes its place.
  struct Held {
    std::string plain;
    SharedText shared;
  };
  void set_aside(Held& held, std::string stand_in) {
    if (plain_) {
      held.plain = std::exchange(*plain_, std::move(stand_in));
    } else {
      held.shared = std::exchange(*shared_, SharedText(std::move(stand_in)));
    }
  }
  void put_back(Held& held) {
    if (plain_) {
      *plain_ = std::move(held.plain);
    } else {
      *shared_ = std::move(held.shared);
    }
  }

 private:
  std::string* plain_ = nullptr;
  SharedText* shared_ = nullptr;
};
using LongTextFields = std::vector<LongTextField>;

class SharedTexts {
 public:
  // Shorter texts are escaped where they stand: finding them again would cost more.
  static constexpr std::size_t kShortestShared = 64 * 1024;

  // Appends what `write` appends to `out`, where `write` writes records whose long
  // texts are among `fields`: each long one is taken out for the write and its escaped
  // text put in its place, which gives the bytes `write` gives with the texts in.
  // The fields are left as they were.
  // The same into a pieced text: the long texts stand in it as the shared escaped texts
  // themselves rather than as copies.
  template <class Write>
  void write(PiecedText& out, const LongTextFields& fields, Write&& write_records) {
    LongTextFields long_fields = long_ones(fields);
    if (long_fields.empty()) {
      write_records(out.runs());
      return;
    }
    std::vector<std::shared_ptr<const std::string>> texts;
    texts.reserve(long_fields.size());
    for (const LongTextField& field : long_fields) texts.push_back(escaped_shared(field));
    std::string written;
    with_stand_ins(long_fields, [&] { write_records(written); });
    if (!place_long_texts(out, written, texts)) {
      // A stand-in that does not stand exactly once: written with the texts in.
      write_records(out.runs());
    }
  }

  template <class Write>
  void write(std::string& out, const LongTextFields& fields, Write&& write_records) {
    LongTextFields long_fields = long_ones(fields);
    if (long_fields.empty()) {
      write_records(out);
      return;
    }
    std::vector<const std::string*> texts;
    texts.reserve(long_fields.size());
    for (const LongTextField& field : long_fields) texts.push_back(escaped_shared(field).get());
    const std::size_t start = out.size();
    with_stand_ins(long_fields, [&] { write_records(out); });
    if (!splice_long_texts(out, start, texts)) {
      // A stand-in that does not stand exactly once (another text of the records
      // holds it): the records are written with their texts in.
      out.resize(start);
      write_records(out);
    }
  }

 private:
  // The JSON string of the field's text, quotes included, as the record writers write
  // it: made the first time the text is asked for, then handed out again.
  std::shared_ptr<const std::string> escaped_shared(const LongTextField& field);

  static LongTextFields long_ones(const LongTextFields& fields) {
    LongTextFields long_fields;
    for (const LongTextField& field : fields) {
      if (field && field.text().size() >= kShortestShared) long_fields.push_back(field);
    }
    return long_fields;
  }

  // Runs `write` with stand-ins in place of the fields' texts, which are put back
  // afterwards whatever happens.
  template <class Write>
  static void with_stand_ins(LongTextFields& fields, Write&& write) {
    std::vector<LongTextField::Held> held(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].set_aside(held[i], long_text_stand_in(i));
    auto put_back = [&] {
      for (std::size_t i = 0; i < fields.size(); ++i) fields[i].put_back(held[i]);
    };
    try {
      write();
    } catch (...) {
      put_back();
      throw;
    }
    put_back();
  }

  // Appends `written` to `out` with each escaped stand-in replaced by its text; false
  // (and `out` untouched) unless each of them stands in it exactly once.
  static bool place_long_texts(PiecedText& out, std::string_view written,
                               const std::vector<std::shared_ptr<const std::string>>& texts);

  // Held for the save, so every text handed out stays valid.
  std::vector<std::shared_ptr<const std::string>> held_;
};

// The long texts of records, for `SharedTexts::write`.
LongTextFields long_text_fields(store::ChatMessageRecord& record);
LongTextFields long_text_fields(runtime_records::SessionTranscriptRecord& record);
template <class Record>
LongTextFields long_text_fields(Record&) {
  return {};
}
LongTextFields long_text_fields(PersistedSessionArtifacts& records);

}  // namespace vantor::persistence
