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
#include <vector>

#include "persistence/session_artifacts.h"
#include "store/chat_records.h"

namespace vantor::persistence {

// The JSON string of a long text, quotes included, as the record writers write it,
// shared by every writer of this process: a long answer goes into the runtime bundle,
// the transcript, the session file and the artifact file, and is escaped once for all
// of them. The last few such texts are kept.
std::shared_ptr<const std::string> escaped_long_text(std::string_view text);

// The text put in place of the `i`th long text while the rest of a value is written: a
// control character, a random token of this process and the number, so no text holds
// it by chance.
std::string long_text_stand_in(std::size_t i);

// Replaces the escaped stand-ins in `out` past `start` by `texts`, in their order;
// false (and `out` untouched) unless each of them stands there exactly once.
bool splice_long_texts(std::string& out, std::size_t start, const std::vector<const std::string*>& texts);

class SharedTexts {
 public:
  // Shorter texts are escaped where they stand: finding them again would cost more.
  static constexpr std::size_t kShortestShared = 64 * 1024;

  // The JSON string of `text`, quotes included, as the record writers write it: made
  // the first time the text is asked for, then handed out again.
  const std::string& escaped(std::string_view text);

  // Appends what `write` appends to `out`, where `write` writes records whose long
  // texts are among `fields`: each long one is taken out for the write and its escaped
  // text put in its place, which gives the bytes `write` gives with the texts in.
  // The fields are left as they were.
  template <class Write>
  void write(std::string& out, const std::vector<std::string*>& fields, Write&& write_records) {
    std::vector<std::string*> long_fields;
    for (std::string* field : fields) {
      if (field && field->size() >= kShortestShared) long_fields.push_back(field);
    }
    if (long_fields.empty()) {
      write_records(out);
      return;
    }
    std::vector<const std::string*> texts;
    texts.reserve(long_fields.size());
    for (std::string* field : long_fields) texts.push_back(&escaped(*field));
    const std::size_t start = out.size();
    std::vector<std::string> held(long_fields.size());
    for (std::size_t i = 0; i < long_fields.size(); ++i) {
      held[i] = std::move(*long_fields[i]);
      *long_fields[i] = long_text_stand_in(i);
    }
    auto put_back = [&] {
      for (std::size_t i = 0; i < long_fields.size(); ++i) *long_fields[i] = std::move(held[i]);
    };
    try {
      write_records(out);
    } catch (...) {
      put_back();
      throw;
    }
    put_back();
    if (!splice_long_texts(out, start, texts)) {
      // A stand-in that does not stand exactly once (another text of the records
      // holds it): the records are written with their texts in.
      out.resize(start);
      write_records(out);
    }
  }

 private:
  // Held for the save, so every text handed out stays valid.
  std::vector<std::shared_ptr<const std::string>> held_;
};

// The long texts of records, for `SharedTexts::write`.
std::vector<std::string*> long_text_fields(ChatMessageRecord& record);
std::vector<std::string*> long_text_fields(runtime::types::SessionTranscriptRecord& record);
template <class Record>
std::vector<std::string*> long_text_fields(Record&) {
  return {};
}
std::vector<std::string*> long_text_fields(PersistedSessionArtifacts& records);

}  // namespace vantor::persistence
