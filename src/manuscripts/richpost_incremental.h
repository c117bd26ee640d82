#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <map>
#include <vector>

#include "manuscript_package/theme/theme_record.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/richpost_segment.h"

// The default pagination of a rich post, cut again only from where an edit changed it.
namespace vantor::manuscripts {

// The whole run over every block (page breaks ending pages) for one assumed page total.
RichpostPagination full_richpost_pagination(const std::vector<PackageContentBlock>& blocks,
                                            const manuscript_package::theme::RichpostThemeSpec& theme_record,
                                            std::size_t total_pages, double font_scale, double line_height_scale);

// The runs of the previous sync of one package, kept to answer the next one.
//
// Pagination only flows forward: what a page holds follows from where it opens (see
// RichpostPageStart) and the blocks from there on, and the page kinds of the assumed
// total. So a run is taken over from a previous run up to the last page that opened
// before the first changed block, cut again from there, and, once a page opens at a
// place behind the edit that a previous run also opened a page at, with the same page
// kinds from there to the end, the previous run's remaining pages are taken as they
// are. The answer equals `full_richpost_pagination` draft for draft.
//
// What changed is the caller's word: it numbers the block lists it syncs, and says at
// `begin` which of the new blocks stand as in the list numbered `previous`. Only when
// that is the list the memo last settled with are the previous runs used.
class RichpostPaginationMemo {
 public:
  // Begins the runs over `blocks`; `kept` is what of them stands as in the list numbered
  // `previous`, none when that is not known.
  void begin(const std::vector<PackageContentBlock>& blocks, std::uint64_t previous,
             const std::optional<PackageBlocksKept>& kept);
  // The run for `total_pages` over the blocks given to `begin`; it stands until `settle`
  // or `clear`.
  const RichpostPagination& run(const std::vector<PackageContentBlock>& blocks,
                                const manuscript_package::theme::RichpostThemeSpec& theme_record,
                                std::size_t total_pages, double font_scale, double line_height_scale);
  // Ends a sync: the runs made for the blocks numbered `version` become the previous ones.
  void settle(std::uint64_t version);
  void clear();

 private:
  struct Settings {
    double font_scale = 0.0;
    double line_height_scale = 0.0;
    bool cover_styled = false;
    bool operator==(const Settings&) const = default;
  };
  bool valid_ = false;
  Settings settings_;
  std::uint64_t version_ = 0;
  std::size_t block_count_ = 0;
  std::optional<PackageBlocksKept> kept_;
  std::map<std::size_t, RichpostPagination> runs_;
  std::map<std::size_t, RichpostPagination> fresh_;
  std::size_t fresh_block_count_ = 0;
  Settings fresh_settings_;
};

}  // namespace vantor::manuscripts
