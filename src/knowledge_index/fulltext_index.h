#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "knowledge_index/document_blocks.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The second keyword index of the blocks, kept by the full-text engine in the folder
// "fulltext-blocks" beside the catalog database. A change of many blocks rebuilds it whole into a sibling folder that then takes its place;
// the blocks of a few changed files are replaced in place in one commit. Either way a
// search sees the old index or the new one, whole.
namespace vantor::knowledge_index::fulltext_index {

// The folder's name inside the catalog folder.
inline constexpr const char* kIndexFolderName = "fulltext-blocks";

// One search hit: a block of the requested source with its BM25 relevance (higher is better).
struct FulltextBlockHit {
  std::string block_id;
  float score = 0;
};

// The process-wide rebuild lock. Rebuilds run one at a time; a caller that must read or
// write the block table and rebuild from it as one step holds it across both, so the
// index always reflects the last committed change of blocks.
class RebuildLock {
 public:
  RebuildLock();

 private:
  std::unique_lock<std::mutex> lock_;
};

// Writes a new index of `blocks` (in list order) and puts it in place of the old one, in
// one commit. On any failure the old index stays as it was and the error text (the
// workspace's, the file system's or the engine's) is returned. An empty list gives an
// empty index. Takes the rebuild lock for its length.
Result<void> rebuild_index(const AppState& state, const std::vector<DocumentBlockRecord>& blocks);
// The same for a caller that already holds the rebuild lock.
Result<void> rebuild_index(const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
                           const RebuildLock& held);

// The same, with `alongside` run on the calling thread while the new index is written
// on another; the new index takes the old one's place only when both succeeded, else
// the first failure (that of `alongside` first) is returned and the old index stays.
Result<void> rebuild_index_beside(const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
                                  const RebuildLock& held, const std::function<Result<void>()>& alongside);

// Changes the index in place, in one commit: the documents of `removed_block_ids` go and
// those of `added` take the place of any of the same block id. Searches see the index
// before or after the commit, whole. False, with nothing changed, when there is no index
// of this layout to change (the caller then rebuilds it whole); the engine's error text
// when the change failed, the old index then still in place.
Result<bool> update_index(const AppState& state, const std::vector<std::string>& removed_block_ids,
                          const std::vector<DocumentBlockRecord>& added, const RebuildLock& held);

// The blocks of `source_id` (compared exactly) that match `query`, in the engine's query
// syntax over title, relative_path, text and normalized_text, terms without an operator
// joined by OR; runs of ideographs match by their character pairs. At most `limit` hits,
// best first. No index yet gives no hits; a damaged index or a query the parser rejects
// gives the engine's error text.
Result<std::vector<FulltextBlockHit>> search_block_ids(const AppState& state, const std::string& source_id,
                                                      const std::string& query, std::size_t limit);

// The first stored text of `field` in a document's stored fields (a JSON object of field
// name to array of values); none when it is missing, not a text, or the data is not JSON.
std::optional<std::string> doc_text(std::string_view stored_fields, std::string_view field);
// The same for two fields at once, in one pass that builds no other value; both absent
// when the stored fields are not a JSON object.
std::pair<std::optional<std::string>, std::optional<std::string>> doc_texts(std::string_view stored_fields,
                                                                           std::string_view first,
                                                                           std::string_view second);

}  // namespace vantor::knowledge_index::fulltext_index
