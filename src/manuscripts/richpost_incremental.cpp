#include "manuscripts/richpost_incremental.h"

#include <algorithm>
#include <optional>

namespace vantor::manuscripts {

namespace {

// A page of a previous run to take the rest from: its run and its index there.
struct ResumePoint {
  const RichpostPagination* run = nullptr;
  std::size_t total = 0;
  std::size_t page = 0;
};

}  // namespace

RichpostPagination full_richpost_pagination(const std::vector<PackageContentBlock>& blocks,
                                            const manuscript_package::theme::RichpostThemeSpec& theme_record,
                                            std::size_t total_pages, double font_scale, double line_height_scale) {
  RichpostPagination run;
  richpost_paginate_from(blocks, theme_record, total_pages, font_scale, line_height_scale, true, RichpostPageStart{},
                         run, nullptr);
  return run;
}

void RichpostPaginationMemo::begin(const std::vector<PackageContentBlock>& blocks, std::uint64_t previous,
                                   const std::optional<PackageBlocksKept>& kept) {
  fresh_.clear();
  fresh_block_count_ = blocks.size();
  kept_.reset();
  if (valid_ && kept && previous == version_ && kept->head + kept->tail <= std::min(block_count_, blocks.size())) {
    kept_ = kept;
  }
}

const RichpostPagination& RichpostPaginationMemo::run(const std::vector<PackageContentBlock>& blocks,
                                                      const manuscript_package::theme::RichpostThemeSpec& theme_record,
                                                      std::size_t total_pages, double font_scale,
                                                      double line_height_scale) {
  const bool cover_styled = richpost_theme_is_cover_styled(theme_record);
  const Settings settings{font_scale, line_height_scale, cover_styled};
  if (!(fresh_settings_ == settings) || fresh_block_count_ != blocks.size()) {
    fresh_.clear();
    fresh_block_count_ = blocks.size();
  }
  fresh_settings_ = settings;
  if (auto found = fresh_.find(total_pages); found != fresh_.end()) return found->second;

  if (!valid_ || !kept_ || !(settings_ == settings) || runs_.empty()) {
    return fresh_[total_pages] = full_richpost_pagination(blocks, theme_record, total_pages, font_scale,
                                                          line_height_scale);
  }

  // The changed stretch: blocks before `changed` and the last `unchanged_tail` are the
  // previous ones.
  const std::size_t before_count = block_count_;
  const std::size_t changed = kept_->head;
  const std::size_t unchanged_tail = kept_->tail;
  const std::size_t tail_start = blocks.size() - unchanged_tail;
  const auto kind = [cover_styled](std::size_t page, std::size_t total) {
    return richpost_page_kind(page, total, cover_styled);
  };

  // The head: the previous run of this total, else of any, up to the last page that
  // opened before the first change on a page of the same kind.
  const auto same = runs_.find(total_pages);
  const std::size_t head_total = same != runs_.end() ? same->first : runs_.rbegin()->first;
  const RichpostPagination& head = same != runs_.end() ? same->second : runs_.rbegin()->second;
  std::size_t restart = 0;
  while (restart + 1 < head.drafts.size() && head.starts[restart + 1].block < changed &&
         kind(restart, total_pages) == kind(restart, head_total)) {
    ++restart;
  }
  RichpostPagination out;
  out.drafts.assign(head.drafts.begin(), head.drafts.begin() + static_cast<std::ptrdiff_t>(restart));
  out.starts.assign(head.starts.begin(), head.starts.begin() + static_cast<std::ptrdiff_t>(restart));
  const RichpostPageStart from = restart == 0 ? RichpostPageStart{} : head.starts[restart];

  // The tail: a page opening behind the change where a previous run opened one, with the
  // same page kinds for every page that run has left.
  std::optional<ResumePoint> resume;
  const auto shift = static_cast<std::ptrdiff_t>(blocks.size()) - static_cast<std::ptrdiff_t>(before_count);
  const auto stop = [&](const RichpostPageStart& start, std::size_t page) {
    if (start.block < tail_start || start.block < changed) return false;
    const auto old_block = static_cast<std::ptrdiff_t>(start.block) - shift;
    if (old_block < 0) return false;
    for (const auto& [total, previous] : runs_) {
      const auto first = std::lower_bound(previous.starts.begin(), previous.starts.end(),
                                          static_cast<std::size_t>(old_block),
                                          [](const RichpostPageStart& item, std::size_t value) { return item.block < value; });
      for (auto at = first; at != previous.starts.end() && at->block == static_cast<std::size_t>(old_block); ++at) {
        if (at->mid_block != start.mid_block) continue;
        if (start.mid_block && (at->offset != start.offset || at->continued != start.continued ||
                                kind(at->geometry_page, total) != kind(start.geometry_page, total_pages))) {
          continue;
        }
        const auto old_page = static_cast<std::size_t>(at - previous.starts.begin());
        bool kinds_match = true;
        for (std::size_t step = 0; kinds_match && old_page + step < previous.drafts.size(); ++step) {
          kinds_match = kind(old_page + step, total) == kind(page + step, total_pages);
        }
        if (!kinds_match) continue;
        resume = ResumePoint{&previous, total, old_page};
        return true;
      }
    }
    return false;
  };
  richpost_paginate_from(blocks, theme_record, total_pages, font_scale, line_height_scale, true, from, out, stop);
  if (resume) {
    const std::size_t page = out.drafts.size();
    out.drafts.reserve(page + resume->run->drafts.size() - resume->page);
    out.starts.reserve(page + resume->run->drafts.size() - resume->page);
    for (std::size_t index = resume->page; index < resume->run->drafts.size(); ++index) {
      out.drafts.push_back(resume->run->drafts[index]);
      RichpostPageStart start = resume->run->starts[index];
      start.block = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start.block) + shift);
      start.geometry_page = start.geometry_page + page - resume->page;
      out.starts.push_back(start);
    }
  }
  return fresh_[total_pages] = std::move(out);
}

void RichpostPaginationMemo::settle(std::uint64_t version) {
  runs_ = std::move(fresh_);
  fresh_.clear();
  settings_ = fresh_settings_;
  version_ = version;
  block_count_ = fresh_block_count_;
  kept_.reset();
  valid_ = !runs_.empty();
}

void RichpostPaginationMemo::clear() {
  valid_ = false;
  runs_.clear();
  fresh_.clear();
  kept_.reset();
}

}  // namespace vantor::manuscripts
