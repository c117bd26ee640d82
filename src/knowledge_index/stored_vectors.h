// src/knowledge_index/stored_vectors.h
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The block vectors as the search compares them. The catalog stores each vector as text:
// a block's offline embedding as the compact form below, a vector from elsewhere (or of
// an older catalog) as a JSON array. Every hybrid search compares the same rows again, so
// the numbers of each row's text are read once and kept for the catalog until it changes.
namespace vantor::knowledge_index::stored_vectors {

// The stored text of the offline embedding of `text`: "~" and the embedding's whole
// numbers before scaling, each a variable run of URL-safe base64 digits (about 130 bytes
// where the JSON array of the scaled numbers takes about 1,200). `parse` of it gives
// exactly the numbers of `compute_local_embedding`, so every similarity is the same.
std::string local_vector_text(std::string_view text);

// The numbers of a stored vector text: the compact form above, or a JSON array of
// numbers (white space allowed), each the nearest double to its decimal; nothing for any
// other text, or for a number beyond the range of doubles.
std::optional<std::vector<double>> parse(std::string_view text);

// Cosine of the common leading components; an empty common part or a zero norm gives 0.
double cosine(std::span<const double> query, std::span<const double> stored);

// Drops what is kept for every catalog: called once blocks were written or removed, so
// that memory goes with the rows it was read from. What is kept is checked against the
// row's text on every use, so a change made elsewhere can cost only time.
void catalog_changed();

// The most rows kept at once, over all sources of the catalog.
inline constexpr std::size_t kMostKeptRows = 16384;

// One pass's reads of stored vectors from one catalog file, by row. Each text is checked
// against what is kept for its rowid; a row not kept, or whose text has changed, is read
// now and kept once the pass ends (unless the catalog changed meanwhile). Safe to use
// beside other passes and writers; one pass is used from one thread.
class VectorPass {
 public:
  explicit VectorPass(std::string catalog_file);
  VectorPass(const VectorPass&) = delete;
  VectorPass& operator=(const VectorPass&) = delete;
  ~VectorPass();

  // The similarity of the row's stored text to the query vector, as `cosine` of `parse`
  // gives it (0 for a text that is no vector).
  double similarity(std::span<const double> query, std::int64_t rowid, std::string_view text);

  struct Row {
    std::string text;
    std::vector<double> values;  // empty for a text that is no vector
  };
  struct Table;

 private:
  std::string catalog_file_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<const Table> kept_;
  std::vector<std::pair<std::int64_t, std::shared_ptr<const Row>>> read_;
};

// How many rows are kept now, for checking.
std::size_t kept_rows();

}  // namespace vantor::knowledge_index::stored_vectors
