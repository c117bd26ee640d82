#include "manuscripts/html_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/json_text.h"
#include "base/json_text_answer.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/theme/layout_scaffold.h"
#include "manuscript_package/theme/theme_store.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/package_assets.h"
#include "manuscripts/pages_folder_watch.h"
#include "manuscripts/richpost_incremental.h"
#include "manuscripts/richpost_page_html.h"
#include "manuscripts/richpost_page_plan.h"
#include "manuscripts/richpost_plan.h"
#include "manuscripts/richpost_segment.h"
#include "manuscripts/richpost_typography.h"
#include "manuscripts/richpost_zones.h"

namespace vantor::manuscripts {

namespace {

using manuscript_package::json_values::text_member;

// The manifest's non-blank "entry" as written (untrimmed), else "content.md".
std::string content_map_entry_name(const Json& manifest) {
  auto entry = text_member(manifest, "entry");
  return entry && !is_blank(*entry) ? std::move(*entry) : std::string("content.md");
}

// The manifest's non-blank "title" trimmed, else the stem of the caller's file name.
std::string content_map_title(const Json& manifest, std::string_view file_name) {
  if (auto title = text_member(manifest, "title"); title && !is_blank(*title)) return std::string(trim_text(*title));
  return helpers::title_from_relative_path(std::filesystem::path(std::string(file_name)));
}

// Everything computed again from the files, the way a package is first synced.
Result<Json> full_richpost_sync(AppState& state, const std::filesystem::path& package_folder,
                                std::string_view file_name, std::optional<std::string_view> markdown) {

  const Json manifest = helpers::read_json_value_or(package_folder / "manifest.json", Json::object());
  const std::string entry_name = content_map_entry_name(manifest);
  const std::string title = content_map_title(manifest, file_name);
  const RichpostTypographySettings typography = richpost_typography_settings_from_manifest(manifest);
  const auto theme = manuscript_package::theme::richpost_theme_spec_from_manifest(package_folder, manifest);
  if (auto scaffold = manuscript_package::theme::ensure_richpost_layout_scaffold(package_folder, manifest); !scaffold) {
    return fail(std::move(scaffold.error()));
  }

  std::string entry_text;
  if (!markdown) entry_text = manuscript_package::read_package_entry_text(package_folder, manifest);
  const std::filesystem::path content_map_path = package_folder / "content-map.json";
  const std::vector<PackageContentBlock> blocks =
      build_package_content_blocks(content_map_path, markdown ? *markdown : std::string_view(entry_text));
  Json block_values = Json::array();
  for (const auto& block : blocks) block_values.push_back(package_content_block_value(block));
  const Json content_map{{"blocks", std::move(block_values)},
                         {"entry", entry_name},
                         {"packageKind", "post"},
                         {"title", title},
                         {"updatedAt", now_i64()},
                         {"version", 1}};
  if (auto written = helpers::write_json_value(content_map_path, content_map); !written) {
    return fail(std::move(written.error()));
  }

  auto bound = collect_package_bound_assets(state, package_folder);
  if (!bound) return fail(std::move(bound.error()));
  const bool has_page_break =
      std::any_of(blocks.begin(), blocks.end(), [](const PackageContentBlock& block) { return block.kind == "page-break"; });
  const Json plan = default_richpost_page_plan(title, blocks, bound->cover, typography.font_scale,
                                               typography.line_height_scale, bound->images,
                                               has_page_break ? "markdown-page-break" : "markdown-auto-reflow", theme);
  const std::string source = text_member(plan, "source").value_or("system-sync");
  return persist_richpost_page_plan(package_folder, title, blocks, bound->cover, bound->images, plan, source);
}


using manuscript_package::file_stamp;
using manuscript_package::file_stamp_in;
using manuscript_package::FileStamp;

// An open folder, closed when it goes.
struct FolderHandle {
  int fd = -1;
  explicit FolderHandle(const std::filesystem::path& folder)
      : fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderHandle() {
    if (fd >= 0) ::close(fd);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
};

// What the pages of a plan are rendered with besides the pages themselves.
struct RenderInputs {
  std::string theme_id;
  std::string title;
  double font_scale = 0.0;
  double line_height_scale = 0.0;
  Json layout_tokens;
  std::vector<std::array<std::string, 4>> assets;
  std::vector<std::string> masters;
  bool operator==(const RenderInputs&) const = default;
};

// One default-plan page as normalised, and the draft and neighbours it came from.
struct PlanPageMemo {
  std::shared_ptr<const RichpostAutoPageDraft> draft;
  std::shared_ptr<const RichpostAutoPageDraft> previous;
  std::string master;
  std::optional<std::string> asset;
  std::shared_ptr<const Json> normalized;  // null: the page showed nothing and was dropped
};

// Where one block's record lies in `BlockRecords::text`, and its quoted text within it.
struct BlockRecordSpan {
  std::size_t at = 0;
  std::size_t size = 0;
  std::size_t quoted_at = 0;
  std::size_t quoted_size = 0;
};

// The block records of the content map one after the other, with the separators the
// file has between them: the bytes of the file between the opening of its block list
// and the list's close. Kept in one piece so that an edit replaces only the records it
// changed and the file is written from a few large pieces.
struct BlockRecords {
  std::string text;
  std::vector<BlockRecordSpan> spans;
  void clear() {
    text.clear();
    spans.clear();
  }
};

// One rendered page file: the normalised page it shows, its HTML and the file written,
// and the compact text of the package state's entry for it when the last answered state
// (the memo's `state_answer`) holds that entry at the page's place and it still stands.
struct PageFileMemo {
  std::shared_ptr<const Json> normalized;
  std::string html;
  std::optional<FileStamp> stamp;
  std::optional<std::string> state_entry_text;
};

// What the previous sync of one package left, so the next one redoes only what an edit
// changed. Kept for the life of the process; every entry is checked against the files
// (their stamps) or the inputs it was made from before it is used.
struct RichpostSyncMemo {
  std::optional<FileStamp> content_map;
  std::vector<PackageContentBlock> blocks;
  // What the build of `blocks` left for the next one, when a build made them.
  PackageBlocksSource blocks_source;
  RichpostPaginationMemo pagination;
  std::vector<PlanPageMemo> plan_pages;
  std::optional<RenderInputs> render_inputs;
  std::vector<PageFileMemo> page_files;
  // The number of the list in `blocks`, moved on whenever it is replaced.
  std::uint64_t blocks_version = 0;
  // Whether no two of `blocks` share an id. A build keeps it so: a kept block keeps the
  // id of one previous block, each used once, and a fresh id is one no previous block had.
  bool block_ids_unique = true;
  // The records of `blocks` as the content map writes them, in their order.
  BlockRecords block_records;
  // Each plan page as the plan file writes it, with the normalised page it shows.
  std::vector<std::pair<std::shared_ptr<const Json>, std::string>> plan_page_texts;
  // The package folder as the page files' state entries spell it.
  std::string state_entries_folder;
  // The state last answered, kept with its text. While no answer holds it any more its
  // page entries are taken over by the next state instead of being built or copied.
  std::shared_ptr<WrittenJson> state_answer;
  // What happened in the pages folder since the last sync, and how many pages that sync
  // left there as its only files (page-1.html on): none when it is not known.
  PagesFolderWatch pages_watch;
  std::optional<std::size_t> pages_left;
};

std::mutex& memo_guard() {
  static std::mutex guard;
  return guard;
}

std::map<std::string, std::shared_ptr<RichpostSyncMemo>>& memo_table() {
  static std::map<std::string, std::shared_ptr<RichpostSyncMemo>> table;
  return table;
}

std::string memo_key(const std::filesystem::path& package_folder) {
  std::error_code error;
  std::filesystem::path key = std::filesystem::absolute(package_folder, error);
  if (error) key = package_folder;
  return key.lexically_normal().string();
}

// At most this many packages keep a memo; the one used longest ago goes first.
constexpr std::size_t kMemoPackages = 4;

std::shared_ptr<RichpostSyncMemo> memo_for(const std::filesystem::path& package_folder) {
  static std::vector<std::string> recent;
  const std::lock_guard<std::mutex> lock(memo_guard());
  const std::string key = memo_key(package_folder);
  std::erase(recent, key);
  recent.push_back(key);
  auto& table = memo_table();
  while (recent.size() > kMemoPackages) {
    table.erase(recent.front());
    recent.erase(recent.begin());
  }
  auto& memo = table[key];
  if (!memo) memo = std::make_shared<RichpostSyncMemo>();
  return memo;
}

std::vector<std::string> draft_block_ids(const RichpostAutoPageDraft& draft) {
  std::vector<std::string> ids = draft.title_block_ids;
  ids.insert(ids.end(), draft.body_block_ids.begin(), draft.body_block_ids.end());
  for (const Json& fragment : draft.fragments) {
    const auto id = fragment.find("sourceBlockId");
    if (id != fragment.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::string_view default_plan_master(std::size_t index, std::size_t page_count, bool cover_styled) {
  if (page_count == 1) return cover_styled ? "cover" : "body";
  if (index == 0) return "cover";
  if (index == page_count - 1) return "ending";
  return "body";
}

// A text as a JSON string, written the way the JSON files are. Ids and kinds are plain
// ASCII that needs no escape and are quoted as they stand.
std::string json_quoted(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
  });
  if (!plain) return dump_compact(Json(std::string(text)));
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// A value dumped pretty, each of its lines moved in by `depth` levels, as it stands
// inside a pretty document.
std::string nested_pretty(const Json& value, std::size_t depth) {
  const std::string indent(2 * depth, ' ');
  const std::string text = dump_pretty(value);
  std::string nested = indent;
  nested.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    nested += c;
    if (c == '\n') nested += indent;
  }
  return nested;
}

void append_number(std::string& text, std::uint64_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(digits, end);
}

// A text as a JSON string appended, as `json_quoted` writes it.
void append_json_quoted(std::string& text, std::string_view value) {
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
  });
  if (!plain) {
    text += json_quoted(value);
    return;
  }
  text += '"';
  text += value;
  text += '"';
}

// One block's record appended to `text`, its text already quoted (and not a view into
// `text`).
BlockRecordSpan append_block_record(std::string& text, const PackageContentBlock& block, std::string_view quoted) {
  BlockRecordSpan span;
  span.at = text.size();
  text.reserve(text.size() + 160 + quoted.size() + 2 * block.id.size() + block.kind.size());
  text += "{\n      \"charCount\": ";
  append_number(text, block.char_count);
  text += ",\n      \"id\": ";
  append_json_quoted(text, block.id);
  text += ",\n      \"level\": ";
  if (block.level) {
    append_number(text, *block.level);
  } else {
    text += "null";
  }
  text += ",\n      \"order\": ";
  append_number(text, block.order);
  text += ",\n      \"slot\": ";
  append_json_quoted(text, block.slot);
  text += ",\n      \"text\": ";
  span.quoted_at = text.size() - span.at;
  span.quoted_size = quoted.size();
  text += quoted;
  text += ",\n      \"type\": ";
  append_json_quoted(text, block.kind);
  text += "\n    }";
  span.size = text.size() - span.at;
  return span;
}

constexpr std::string_view kBlockRecordSeparator = ",\n    ";

// Brings `records` (those of the blocks of the last write, `previous_count` of them) to
// those of `blocks`, of which `kept` says which keep as they were; each record is made
// once. A kept block in its old place keeps its record, one that moved keeps its quoted
// text.
void update_block_records(std::size_t previous_count, const std::vector<PackageContentBlock>& blocks,
                          const std::optional<PackageBlocksKept>& kept, BlockRecords& records) {
  const bool usable = kept && records.spans.size() == previous_count;
  const std::size_t count = blocks.size();
  const std::size_t head = usable ? kept->head : 0;
  const std::size_t tail = usable ? kept->tail : 0;
  if (usable && previous_count == count) {
    // Nothing moved: the records between the kept head and tail are made again and put
    // in place of the old ones; those after them move by the difference in size.
    const std::size_t end = count - tail;
    if (head >= end) return;
    std::string middle;
    std::vector<BlockRecordSpan> made;
    made.reserve(end - head);
    for (std::size_t index = head; index < end; ++index) {
      if (index > head) middle += kBlockRecordSeparator;
      made.push_back(append_block_record(middle, blocks[index], json_quoted(blocks[index].text)));
    }
    const std::size_t from = records.spans[head].at;
    const std::size_t to = records.spans[end - 1].at + records.spans[end - 1].size;
    records.text.replace(from, to - from, middle);
    for (std::size_t index = head; index < end; ++index) {
      BlockRecordSpan span = made[index - head];
      span.at += from;
      records.spans[index] = span;
    }
    // Unsigned arithmetic wraps, so adding the difference moves the spans either way.
    const std::size_t shift = middle.size() - (to - from);
    for (std::size_t index = end; index < count; ++index) records.spans[index].at += shift;
    return;
  }
  BlockRecords made;
  made.text.reserve(records.text.size() + 4096);
  made.spans.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    if (index > 0) made.text += kBlockRecordSeparator;
    const std::size_t before = index + previous_count - count;  // its place in the last list, from the end
    if (index < head || (index >= count - tail && before == index)) {
      const BlockRecordSpan& old = records.spans[index];
      BlockRecordSpan span = old;
      span.at = made.text.size();
      made.text.append(records.text, old.at, old.size);
      made.spans.push_back(span);
    } else if (index >= count - tail) {
      const BlockRecordSpan& old = records.spans[before];
      made.spans.push_back(append_block_record(
          made.text, blocks[index], std::string_view(records.text).substr(old.at + old.quoted_at, old.quoted_size)));
    } else {
      made.spans.push_back(append_block_record(made.text, blocks[index], json_quoted(blocks[index].text)));
    }
  }
  records = std::move(made);
}

// The content map exactly as `write_json_value` writes it, as pieces: its opening, the
// records and `closing` (made here).
std::array<std::string_view, 3> content_map_pieces(const BlockRecords& records, std::string_view entry,
                                                   std::string_view title, std::int64_t updated_at,
                                                   std::string& closing) {
  const bool empty = records.spans.empty();
  closing = empty ? "]," : "\n  ],";
  closing += "\n  \"entry\": " + json_quoted(entry) + ",\n  \"packageKind\": \"post\",\n  \"title\": " +
             json_quoted(title) + fmt::format(",\n  \"updatedAt\": {},\n  \"version\": 1\n}}", updated_at);
  return {empty ? std::string_view("{\n  \"blocks\": [") : std::string_view("{\n  \"blocks\": [\n    "),
          empty ? std::string_view() : std::string_view(records.text), std::string_view(closing)};
}

// Answers whether the file was replaced. `held`, when given, is what the file is known
// to hold, so it need not be read to compare.
Result<bool> write_page_if_changed(const std::filesystem::path& file, std::string_view html,
                                   const std::string* held = nullptr) {
  if (held != nullptr ? *held == html : helpers::file_holds_bytes(file, html)) return false;
  if (auto written = replace_manuscript_file(file, html); !written) return fail(std::move(written.error()));
  return true;
}

// The stamp of a page file of the open pages folder, its link followed; `plain` turns
// false for a link or a file with other names elsewhere, whose changes the folder's
// watch would not see.
std::optional<FileStamp> page_file_stamp(int folder, const std::string& name, bool& plain) {
  struct stat info {};
  if (folder < 0 || ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    plain = false;
    return std::nullopt;
  }
  if (S_ISLNK(info.st_mode)) {
    plain = false;
    return file_stamp_in(folder, name);
  }
  if (info.st_nlink != 1) plain = false;
  return manuscript_package::file_stamp_of(info);
}

// The blocks of a sync by id, the last of each id winning.
using BlockIndex = std::unordered_map<std::string_view, const PackageContentBlock*>;

// Whether no two of the blocks share an id.
bool block_ids_unique(const std::vector<PackageContentBlock>& blocks) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(blocks.size());
  for (const auto& block : blocks) {
    if (!ids.insert(block.id).second) return false;
  }
  return true;
}

// The blocks a page's zones name, by id, as the page renderer looks them up; `find`
// gives the block of an id (null: none).
template <class FindBlock>
std::map<std::string, PackageContentBlock> zone_blocks_of(const Json& page, const FindBlock& find) {
  std::map<std::string, PackageContentBlock> named;
  const Json* zones = json_member(&page, "zones");
  if (zones == nullptr || !zones->is_object()) return named;
  for (const auto& [zone_name, zone] : zones->items()) {
    const Json* ids = json_member(&zone, "blockIds");
    if (ids == nullptr || !ids->is_array()) continue;
    for (const Json& id : *ids) {
      if (!id.is_string()) continue;
      const std::string& text = id.get_ref<const std::string&>();
      if (named.contains(text)) continue;
      if (const PackageContentBlock* found = find(text)) named.emplace(text, *found);
    }
  }
  return named;
}

// The state a sync answers: a plain value, or (`written` set) the value kept with its
// compact text.
struct SyncedState {
  Json value;
  std::shared_ptr<const WrittenJson> written;
};

Result<SyncedState> plain_state(Result<Json> state) {
  if (!state) return fail(std::move(state.error()));
  return SyncedState{std::move(*state), nullptr};
}

// The state built without its page entries, completed with them and kept with its text
// in `memo.state_answer`. A page whose memo keeps the text of its entry takes the entry
// the last answered state holds at its place: moved over when no answer holds that
// state any more (its text buffer is used again too), copied when one still does; the
// others are built and their text kept.
Result<SyncedState> answered_state(Json state, const std::filesystem::path& package_folder,
                                   const std::vector<manuscript_package::WrittenRichpostPage>& written_pages,
                                   RichpostSyncMemo& memo) {
  const std::size_t count = written_pages.size();
  std::shared_ptr<WrittenJson> last = std::move(memo.state_answer);
  const Json* last_pages = last ? json_member(&last->value, "richpostPages") : nullptr;
  if (last_pages != nullptr && !last_pages->is_array()) last_pages = nullptr;
  const std::size_t last_count = last_pages != nullptr ? last_pages->size() : 0;
  // Held by this memo alone: no answer can reach it, so it may be taken apart. The
  // fence pairs with the release of the last answer that let go of it.
  const bool last_free = last && last.use_count() == 1;
  if (last_free) std::atomic_thread_fence(std::memory_order_acquire);
  Json pages = Json::array();
  auto& entries = pages.get_ref<Json::array_t&>();
  std::string text;
  if (last_free) {
    text = std::move(last->text);
    text.clear();
  }
  if (last_free && last_pages != nullptr) {
    entries = std::move(last->value["richpostPages"].get_ref<Json::array_t&>());
    last_pages = nullptr;
    entries.resize(count);
  } else {
    entries.reserve(count);
  }
  manuscript_package::RichpostPageEntries made(package_folder);
  std::size_t pages_size = 2 + count;
  for (std::size_t index = 0; index < count; ++index) {
    PageFileMemo& page = memo.page_files[index];
    if (page.stamp && page.state_entry_text && index < last_count) {
      // Taken over in place when the last state was free, else copied from it.
      if (index >= entries.size()) entries.push_back((*last_pages)[index]);
    } else {
      Json entry = made.entry(written_pages[index], index + 1);
      page.state_entry_text.emplace();
      append_json_text(*page.state_entry_text, entry);
      if (index < entries.size()) {
        entries[index] = std::move(entry);
      } else {
        entries.push_back(std::move(entry));
      }
    }
    pages_size += page.state_entry_text->size();
  }
  if (last && !last_free) last.reset();

  // The state's text: its members as the compact text of the whole value writes them,
  // the page list put together from each entry's text.
  text.reserve(text.size() + pages_size + 4096);
  const auto& members = state.get_ref<const Json::object_t&>();
  bool pages_written = false;
  const auto append_pages = [&] {
    append_json_string(text, "richpostPages");
    text += ":[";
    for (std::size_t index = 0; index < count; ++index) {
      if (index > 0) text += ',';
      text += *memo.page_files[index].state_entry_text;
    }
    text += ']';
    pages_written = true;
  };
  text += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!pages_written && key >= "richpostPages") {
      if (!first) text += ',';
      first = false;
      append_pages();
      if (key == "richpostPages") continue;
    }
    if (!first) text += ',';
    first = false;
    append_json_string(text, key);
    text += ':';
    append_json_text(text, value);
  }
  if (!pages_written) {
    if (!first) text += ',';
    append_pages();
  }
  text += '}';
  // A page without a stamp is looked up afresh by every state: its text is not kept.
  for (std::size_t index = 0; index < count; ++index) {
    if (!memo.page_files[index].stamp) memo.page_files[index].state_entry_text.reset();
  }

  state["richpostPages"] = std::move(pages);
  if (!last_free) last = std::make_shared<WrittenJson>(Json());
  last->value = std::move(state);
  last->text = std::move(text);
  memo.state_answer = last;
  return SyncedState{Json(), std::move(last)};
}

// The block list after an edit, and what of it stands as before.
struct RefreshedBlocks {
  std::uint64_t previous_version = 0;
  std::optional<PackageBlocksKept> kept;
};

// Brings the memo's blocks in line with the entry text (or `markdown`), matching block
// ids against the blocks kept in memory (the content map is read only when it changed
// on disk), and writes the content map from the block records.
Result<RefreshedBlocks> refresh_content_map(RichpostSyncMemo& memo, const std::filesystem::path& package_folder,
                                            const Json& manifest, std::optional<std::string_view> markdown,
                                            std::string_view entry_name, std::string_view title) {
  std::string entry_text;
  if (!markdown) entry_text = manuscript_package::read_package_entry_text(package_folder, manifest);
  const std::filesystem::path content_map_path = package_folder / "content-map.json";
  const std::optional<FileStamp> content_map_now = file_stamp(content_map_path);
  if (!memo.content_map || memo.content_map != content_map_now) {
    memo.blocks = read_previous_package_blocks(content_map_path);
    memo.blocks_source = PackageBlocksSource{};
    ++memo.blocks_version;
    memo.block_records.clear();
    memo.block_ids_unique = block_ids_unique(memo.blocks);
  }
  // What of the blocks stands as in the previous list is found once, by the build, and
  // both the content map and the pagination go by it.
  // The list is built in place; until the content map holds it, the memo answers for no
  // file, so a failed write has the next sync read the map again.
  memo.content_map.reset();
  PackageBlocksKept found_kept;
  const std::size_t previous_count = memo.blocks.size();
  update_package_content_blocks(memo.blocks, memo.blocks_source, markdown ? *markdown : std::string_view(entry_text),
                                &found_kept);
  RefreshedBlocks refreshed{memo.blocks_version, found_kept};
  ++memo.blocks_version;
  update_block_records(previous_count, memo.blocks, refreshed.kept, memo.block_records);
  std::string content_map_closing;
  if (auto written = helpers::replace_text_file_from_pieces(
          content_map_path,
          content_map_pieces(memo.block_records, entry_name, title, now_i64(), content_map_closing));
      !written) {
    memo.block_records.clear();
    return fail(std::move(written.error()));
  }
  memo.content_map = file_stamp(content_map_path);
  return refreshed;
}

// Finds the blocks a page names. A page names blocks of the stretch from the block it
// opens on to the one the next page opens on; with no id twice in the list, a block
// found there is the one the whole list gives, so the whole list is indexed only for an
// id found nowhere near.
class PageBlockFinder {
 public:
  PageBlockFinder(const std::vector<PackageContentBlock>& blocks, const RichpostPagination& run, bool ids_unique)
      : blocks_(blocks), run_(run), ids_unique_(ids_unique) {}

  // Indexes the stretch of the draft at `draft_index` for the finds that follow.
  void look_near(std::size_t draft_index) {
    near_blocks_.clear();
    const std::size_t page_count = run_.drafts.size();
    if (!ids_unique_ || run_.starts.size() != page_count || draft_index >= page_count) return;
    const std::size_t from = std::min(run_.starts[draft_index].block, blocks_.size());
    const std::size_t to = draft_index + 1 < page_count
                               ? std::min(run_.starts[draft_index + 1].block + 1, blocks_.size())
                               : blocks_.size();
    for (std::size_t at = from; at < to; ++at) near_blocks_.emplace(blocks_[at].id, &blocks_[at]);
  }

  // The block of `id` (null: none).
  const PackageContentBlock* find(std::string_view id) {
    if (auto found = near_blocks_.find(id); found != near_blocks_.end()) return found->second;
    const BlockIndex& all = all_blocks();
    auto found = all.find(id);
    return found != all.end() ? found->second : nullptr;
  }

 private:
  // Blocks by id, made only when a page has to be normalised or rendered again.
  const BlockIndex& all_blocks() {
    if (blocks_by_id_.empty()) {
      blocks_by_id_.reserve(blocks_.size());
      for (const auto& block : blocks_) blocks_by_id_.insert_or_assign(block.id, &block);
    }
    return blocks_by_id_;
  }

  const std::vector<PackageContentBlock>& blocks_;
  const RichpostPagination& run_;
  bool ids_unique_;
  BlockIndex blocks_by_id_;
  BlockIndex near_blocks_;
};

// Brings the memo's plan pages in line with the pagination in place: a page whose
// draft, neighbour, master and image stand as before keeps its normalised page
// untouched. Answers the draft each shown page came from, which is also where its page
// stands in the memo's `plan_pages`.
std::vector<std::size_t> normalize_plan_pages(RichpostSyncMemo& memo, const RichpostPagination& run,
                                              PageBlockFinder& finder, const std::vector<std::string>& asset_ids,
                                              bool cover_styled) {
  const std::size_t page_count = run.drafts.size();
  std::vector<PlanPageMemo>& plan_pages = memo.plan_pages;
  if (plan_pages.size() > page_count) plan_pages.resize(page_count);
  plan_pages.reserve(page_count);
  std::vector<std::size_t> shown_drafts;
  shown_drafts.reserve(page_count);
  for (std::size_t index = 0; index < page_count; ++index) {
    const std::shared_ptr<const RichpostAutoPageDraft>& draft = run.drafts[index];
    const RichpostAutoPageDraft* previous = index > 0 ? run.drafts[index - 1].get() : nullptr;
    const std::string_view master = default_plan_master(index, page_count, cover_styled);
    const std::string* asset = index < asset_ids.size() ? &asset_ids[index] : nullptr;
    if (index == plan_pages.size()) plan_pages.emplace_back();
    PlanPageMemo& page = plan_pages[index];
    const bool same = page.draft == draft && page.previous.get() == previous && page.master == master &&
                      (asset != nullptr ? page.asset == *asset : !page.asset);
    if (!same) {
      finder.look_near(index);
      std::vector<const PackageContentBlock*> page_blocks;
      for (const std::string& id : draft_block_ids(*draft)) {
        if (const PackageContentBlock* found = finder.find(id)) page_blocks.push_back(found);
      }
      std::set<std::string> placed_before;
      if (previous != nullptr) {
        for (std::string& id : draft_block_ids(*previous)) placed_before.insert(std::move(id));
      }
      std::optional<std::string> page_asset = asset != nullptr ? std::optional<std::string>(*asset) : std::nullopt;
      const Json raw = richpost_default_plan_page(*draft, index, page_count, page_asset, cover_styled);
      std::shared_ptr<const Json> normalized;
      if (auto made = normalize_richpost_default_plan_page(raw, page_blocks, asset_ids, placed_before)) {
        normalized = std::make_shared<const Json>(std::move(*made));
      }
      // The page's inputs are replaced together with what was made of them.
      page.draft = draft;
      page.previous = index > 0 ? run.drafts[index - 1] : nullptr;
      page.master = master;
      page.asset = std::move(page_asset);
      page.normalized = std::move(normalized);
    }
    if (page.normalized) shown_drafts.push_back(index);
  }
  return shown_drafts;
}

// The pages a plan shows, in their order: the memo's normalised plan pages picked out by
// the drafts they came from.
struct ShownPages {
  const std::vector<PlanPageMemo>& plan_pages;
  const std::vector<std::size_t>& drafts;
  std::size_t size() const { return drafts.size(); }
  const std::shared_ptr<const Json>& operator[](std::size_t place) const {
    return plan_pages[drafts[place]].normalized;
  }
};

// Writes the plan file from each page's text, made again only for a page that changed
// or moved and kept with the page it was made from. Answers the pages' ids.
Result<std::vector<std::string>> write_page_plan_file(RichpostSyncMemo& memo,
                                                      const std::filesystem::path& package_folder,
                                                      const ShownPages& shown, std::string_view source,
                                                      std::string_view title) {
  const std::size_t shown_count = shown.size();
  std::vector<std::string> page_ids(shown_count);
  auto& page_texts = memo.plan_page_texts;
  if (page_texts.size() > shown_count) page_texts.resize(shown_count);
  page_texts.reserve(shown_count);
  for (std::size_t index = 0; index < shown_count; ++index) {
    std::string& id = page_ids[index];
    id = "page-";
    append_number(id, index + 1);
    if (index == page_texts.size()) page_texts.emplace_back();
    auto& [page, text] = page_texts[index];
    if (page != shown[index]) {
      Json with_id = *shown[index];
      with_id["id"] = id;
      text = nested_pretty(with_id, 2);
      page = shown[index];
    }
  }
  const std::string opening =
      fmt::format("{{\n  \"generatedAt\": {},\n  \"pageCount\": {},\n  \"pages\": [", now_ms(), shown_count);
  const std::string closing =
      "\n  ],\n  \"source\": " + json_quoted(source) + ",\n  \"title\": " + json_quoted(title) + ",\n  \"version\": 1\n}";
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * shown_count + 2);
  pieces.emplace_back(opening);
  for (std::size_t index = 0; index < shown_count; ++index) {
    pieces.emplace_back(index == 0 ? std::string_view("\n") : std::string_view(",\n"));
    pieces.emplace_back(page_texts[index].second);
  }
  pieces.emplace_back(closing);
  if (auto written = helpers::replace_text_file_from_pieces(package_folder / "richpost-page-plan.json", pieces);
      !written) {
    return fail(std::move(written.error()));
  }
  return page_ids;
}

// What every page of a plan is rendered with.
struct PageRender {
  const manuscript_package::theme::RichpostThemeSpec& theme;
  const std::string& title;
  const RichpostTypographySettings& typography;
  const Json& layout_tokens;
  std::map<std::string, PackageBoundAsset> assets_by_id;
  std::map<std::string, std::string> master_texts;
};

// Gathers the pages' assets and masters; when they, the theme, title, typography or
// layout tokens differ from the last sync's, every page file is rendered again.
PageRender prepare_page_render(RichpostSyncMemo& memo, const std::filesystem::path& package_folder,
                               const manuscript_package::theme::RichpostThemeSpec& theme, const std::string& title,
                               const RichpostTypographySettings& typography, const Json& layout_tokens,
                               const PackageBoundAssets& bound) {
  PageRender render{theme, title, typography, layout_tokens, {}, {}};
  RenderInputs inputs{theme.id, title, typography.font_scale, typography.line_height_scale, layout_tokens, {}, {}};
  for (auto& asset : richpost_asset_records(bound.cover, bound.images)) {
    inputs.assets.push_back({asset.asset_id, asset.title, asset.url, asset.role});
    render.assets_by_id.insert_or_assign(asset.asset_id, asset);
  }
  for (const char* master : {"cover", "body", "ending"}) {
    inputs.masters.push_back(richpost_page_master_source(package_folder, theme.id, master));
    render.master_texts.emplace(master, inputs.masters.back());
  }
  if (!memo.render_inputs || !(*memo.render_inputs == inputs)) memo.page_files.clear();
  memo.render_inputs = std::move(inputs);
  return render;
}

// Removes the pages of an earlier plan; sub-folders and failures to list or delete are
// left be. `untouched`: nothing but the last sync touched the folder, which left
// `pages_before` pages there. Answers whether the folder is known to hold only this
// plan's pages, every other file having gone.
bool remove_earlier_pages(const std::filesystem::path& pages_folder, const FolderHandle& pages_handle, bool untouched,
                          std::optional<std::size_t> pages_before, std::size_t shown_count,
                          const std::set<std::string>& written_names, std::set<std::string>& removed) {
  bool only_pages = true;
  if (untouched) {
    for (std::size_t number = shown_count + 1; number <= *pages_before; ++number) {
      std::string name = "page-" + std::to_string(number) + ".html";
      if (::unlinkat(pages_handle.fd, name.c_str(), 0) != 0) {
        only_pages = false;
      } else {
        removed.insert(std::move(name));
      }
    }
    return only_pages;
  }
  std::error_code error;
  std::filesystem::directory_iterator entry(pages_folder, error);
  for (std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) {
    std::error_code entry_error;
    const bool file = entry->is_regular_file(entry_error);
    if (entry_error || !file) {
      // A folder of its own is left alone and changes nothing here; anything else may
      // yet turn into a file.
      std::error_code own_error;
      const auto own_type = entry->symlink_status(own_error).type();
      if (entry_error || own_error || own_type != std::filesystem::file_type::directory) only_pages = false;
      continue;
    }
    std::string name = entry->path().filename().string();
    if (written_names.contains(name)) continue;
    if (std::filesystem::remove(entry->path(), entry_error) && !entry_error) {
      removed.insert(std::move(name));
    } else {
      only_pages = false;
    }
  }
  if (error) only_pages = false;
  return only_pages;
}

// Renders the page files again only where their page changed, writes them only where
// they differ from what is on disk, and removes the pages of an earlier plan.
Result<void> write_page_files(RichpostSyncMemo& memo, const std::filesystem::path& package_folder,
                              const ShownPages& shown, const std::vector<std::string>& page_ids,
                              const std::filesystem::path& pages_folder, PageBlockFinder& finder,
                              const PageRender& render) {
  const auto find_block = [&finder](std::string_view id) { return finder.find(id); };

  // The page files' memo is brought in line in place, like the plan's pages.
  const std::size_t shown_count = shown.size();
  std::vector<PageFileMemo>& page_files = memo.page_files;
  if (page_files.size() > shown_count) page_files.resize(shown_count);
  page_files.reserve(shown_count);
  // The file names of the pages, needed only to list the folder.
  std::set<std::string> written_names;
  const FolderHandle pages_handle(pages_folder);
  // When nothing but the last sync touched the folder, its files are as that sync left
  // them: each kept page's stamp still stands, and its files are its pages alone. Else
  // the watch starts over before any file is looked at, so what changes after the look
  // shows at the next sync.
  const std::optional<std::size_t> pages_before = memo.pages_left;
  const bool untouched = pages_before && memo.pages_watch.untouched(pages_folder);
  if (!untouched) memo.pages_watch.begin(pages_folder);
  memo.pages_left.reset();
  bool plain_files = true;
  std::set<std::string> replaced;
  std::string name;
  for (std::size_t index = 0; index < shown_count; ++index) {
    const std::string& page_id = page_ids[index];
    name = page_id;
    name += ".html";
    if (index == page_files.size()) page_files.emplace_back();
    PageFileMemo& entry = page_files[index];
    // The bytes the file holds when nothing but the last sync touched the folder since it
    // wrote or found them there.
    std::optional<std::string> held;
    if (entry.normalized == shown[index]) {
      if (entry.stamp && (untouched || entry.stamp == page_file_stamp(pages_handle.fd, name, plain_files))) {
        if (!untouched) written_names.insert(name);
        continue;
      }
    } else {
      Json page = *shown[index];
      page["id"] = page_id;
      finder.look_near(shown.drafts[index]);
      std::string html = render_richpost_page_html(
          package_folder, render.theme.id, render.title, render.typography.font_scale,
          render.typography.line_height_scale, page, index, zone_blocks_of(page, find_block), render.assets_by_id,
          render.layout_tokens, &render.master_texts);
      if (untouched && entry.stamp) held = std::move(entry.html);
      entry.html = std::move(html);
      entry.normalized = shown[index];
    }
    // The file is written (or found to hold the page) afresh: its stamp and state entry
    // are those of this sync only.
    entry.stamp.reset();
    entry.state_entry_text.reset();
    auto written = write_page_if_changed(helpers::package_richpost_page_html_path(package_folder, page_id), entry.html,
                                         held ? &*held : nullptr);
    if (!written) {
      memo.page_files.clear();
      memo.pages_watch.distrust();
      return fail(std::move(written.error()));
    }
    if (*written) replaced.insert(name);
    entry.stamp = page_file_stamp(pages_handle.fd, name, plain_files);
    if (!untouched) written_names.insert(name);
  }

  std::set<std::string> removed;
  const bool only_pages =
      remove_earlier_pages(pages_folder, pages_handle, untouched, pages_before, shown_count, written_names, removed);
  if (only_pages) memo.pages_left = shown_count;
  memo.pages_watch.settle(replaced, removed, only_pages && plain_files);
  return {};
}

// Stamps the manifest's "updatedAt" and answers the manifest as stamped (null when the
// file holds no object). A save hands over the manifest it has just written under the
// same lock, which is what the file holds, so it is not read again.
Result<Json> stamp_manifest(const std::filesystem::path& package_folder, const Json* written_manifest) {
  const std::filesystem::path manifest_path = package_folder / "manifest.json";
  Json current = written_manifest != nullptr ? *written_manifest : helpers::read_json_value_or(manifest_path, Json());
  if (!current.is_object()) return current;
  const std::int64_t stamped_at = now_i64();
  // Within the millisecond of the save's own write the file already holds these bytes.
  const Json* written_at = json_member(written_manifest, "updatedAt");
  const bool already_stamped = written_at != nullptr && *written_at == Json(stamped_at);
  current["updatedAt"] = stamped_at;
  if (!already_stamped) {
    if (auto written = helpers::write_json_value(manifest_path, current); !written) {
      return fail(std::move(written.error()));
    }
  }
  return current;
}

// The package state the sync answers. Its page entries come from what the page files'
// step found of each file; a page whose file was found as it was keeps the entry the
// last state gave it.
Result<SyncedState> synced_package_state(RichpostSyncMemo& memo, const std::filesystem::path& package_folder,
                                         const ShownPages& shown, const std::vector<std::string>& page_ids,
                                         const Json& manifest) {
  manuscript_package::WrittenPackageFiles written_files;
  if (manifest.is_object()) written_files.manifest = &manifest;
  if (memo.state_entries_folder != package_folder.native()) {
    for (PageFileMemo& page : memo.page_files) page.state_entry_text.reset();
    memo.state_answer.reset();
    memo.state_entries_folder = package_folder.native();
  }
  const std::size_t shown_count = shown.size();
  std::vector<manuscript_package::WrittenRichpostPage> written_pages(shown_count);
  for (std::size_t index = 0; index < shown_count; ++index) {
    written_pages[index].id = page_ids[index];
    written_pages[index].element = shown[index].get();
    const PageFileMemo& page = memo.page_files[index];
    if (page.stamp) written_pages[index].modified_ms = page.stamp->modified_ms;
  }
  written_files.richpost_pages = &written_pages;
  written_files.leave_out_page_entries = true;
  auto package_state = manuscript_package::get_manuscript_package_state(package_folder, written_files);
  if (!package_state) {
    for (PageFileMemo& page : memo.page_files) page.state_entry_text.reset();
    memo.state_answer.reset();
    return fail(std::move(package_state.error()));
  }
  return answered_state(std::move(*package_state), package_folder, written_pages, memo);
}

// The sync that takes over from the previous one what an edit left as it was: block ids
// matched against the blocks kept in memory (the content map is read only when it
// changed on disk), the pagination cut again from the first changed block on, pages
// normalised and rendered only when their content or place changed, and page files
// written only when they differ from what is on disk. Its files are byte for byte those
// of `full_richpost_sync`, timestamps aside. With `written_manifest` (the manifest the
// caller has just written under the same lock) the manifest is taken from there instead
// of being read again.
Result<SyncedState> incremental_richpost_sync(AppState& state, const std::filesystem::path& package_folder,
                                              std::string_view file_name, std::optional<std::string_view> markdown,
                                              const Json* written_manifest) {
  const Json read_manifest = written_manifest != nullptr
                                 ? Json()
                                 : helpers::read_json_value_or(package_folder / "manifest.json", Json::object());
  const Json& manifest = written_manifest != nullptr ? *written_manifest : read_manifest;
  const std::string entry_name = content_map_entry_name(manifest);
  const std::string title = content_map_title(manifest, file_name);
  const RichpostTypographySettings typography = richpost_typography_settings_from_manifest(manifest);
  const auto theme = manuscript_package::theme::richpost_theme_spec_from_manifest(package_folder, manifest);
  auto layout_tokens = manuscript_package::theme::ensure_richpost_layout_scaffold(package_folder, manifest);
  if (!layout_tokens) return fail(std::move(layout_tokens.error()));

  const std::shared_ptr<RichpostSyncMemo> memo = memo_for(package_folder);
  auto refreshed = refresh_content_map(*memo, package_folder, manifest, markdown, entry_name, title);
  if (!refreshed) return fail(std::move(refreshed.error()));
  const std::vector<PackageContentBlock>& blocks = memo->blocks;

  auto bound = collect_package_bound_assets(state, package_folder);
  if (!bound) return fail(std::move(bound.error()));
  const bool has_page_break =
      std::any_of(blocks.begin(), blocks.end(), [](const PackageContentBlock& block) { return block.kind == "page-break"; });
  const std::string source = has_page_break ? "markdown-page-break" : "markdown-auto-reflow";

  memo->pagination.begin(blocks, refreshed->previous_version, refreshed->kept);
  const RichpostPagination& run = richpost_default_pagination(
      blocks, theme, typography.font_scale, typography.line_height_scale, memo->pagination, memo->blocks_version);
  const auto whole_plan = [&]() -> Result<SyncedState> {
    // A plan that places nothing is left to the plain path.
    memo->plan_pages.clear();
    memo->page_files.clear();
    memo->pages_left.reset();
    memo->pages_watch.distrust();
    memo->state_answer.reset();
    const Json plan = default_richpost_page_plan(title, blocks, bound->cover, typography.font_scale,
                                                 typography.line_height_scale, bound->images, source, theme);
    return plain_state(
        persist_richpost_page_plan(package_folder, title, blocks, bound->cover, bound->images, plan, source));
  };
  if (run.drafts.empty()) return whole_plan();

  PageBlockFinder finder(blocks, run, memo->block_ids_unique);
  const std::vector<std::string> asset_ids = richpost_plan_asset_ids(bound->cover, bound->images);
  const std::vector<std::size_t> shown_drafts =
      normalize_plan_pages(*memo, run, finder, asset_ids, richpost_theme_is_cover_styled(theme));
  // Every block of a default plan is placed somewhere, so no overflow page follows; a
  // plan left without pages is left to the plain path.
  if (shown_drafts.empty()) return whole_plan();
  const ShownPages shown{memo->plan_pages, shown_drafts};

  auto page_ids = write_page_plan_file(*memo, package_folder, shown, source, title);
  if (!page_ids) return fail(std::move(page_ids.error()));
  const std::filesystem::path pages_folder = package_folder / "pages";
  std::error_code error;
  std::filesystem::create_directories(pages_folder, error);
  if (error) return fail(os_error(error));
  const PageRender render = prepare_page_render(*memo, package_folder, theme, title, typography, *layout_tokens, *bound);
  if (auto written = write_page_files(*memo, package_folder, shown, *page_ids, pages_folder, finder, render); !written) {
    return fail(std::move(written.error()));
  }

  // Every frame address carries the time, so the preview differs on every sync.
  const std::string preview = render_richpost_layout_preview_html(title, *layout_tokens, typography.font_scale,
                                                                  typography.line_height_scale, *page_ids);
  if (auto written = replace_manuscript_file(package_folder / "layout.html", preview); !written) {
    return fail(std::move(written.error()));
  }
  // The sync ends by stamping the manifest.
  auto stamped = stamp_manifest(package_folder, written_manifest);
  if (!stamped) return fail(std::move(stamped.error()));
  return synced_package_state(*memo, package_folder, shown, *page_ids, *stamped);
}

}  // namespace

void forget_richpost_sync_memo(const std::filesystem::path& package_folder) {
  const std::lock_guard<std::mutex> lock(memo_guard());
  memo_table().erase(memo_key(package_folder));
}

namespace {

Result<SyncedState> sync_package_locked(AppState& state, const std::filesystem::path& package_folder,
                                        std::string_view file_name, std::optional<std::string_view> markdown,
                                        RichpostSyncMode mode, const Json* written_manifest) {
  if (mode == RichpostSyncMode::full) written_manifest = nullptr;
  const auto kind = written_manifest == nullptr ? helpers::get_package_kind_from_manifest(package_folder)
                    : helpers::is_manuscript_package_path(package_folder)
                        ? helpers::get_package_kind_from_manifest_value(*written_manifest)
                        : std::nullopt;
  if (!kind) return fail("未识别的工程类型");
  if (*kind != "post") {
    return plain_state(manuscript_package::get_manuscript_package_state(
        package_folder, manuscript_package::WrittenPackageFiles{written_manifest}));
  }
  // The theme, the layout scaffold and the package state each ask for the theme catalog.
  const manuscript_package::theme::ThemeCatalogReadOnce one_catalog;
  if (mode == RichpostSyncMode::full) {
    forget_richpost_sync_memo(package_folder);
    return plain_state(full_richpost_sync(state, package_folder, file_name, markdown));
  }
  return incremental_richpost_sync(state, package_folder, file_name, markdown, written_manifest);
}

}  // namespace

Result<Json> sync_manuscript_package_html_assets_locked(AppState& state, const std::filesystem::path& package_folder,
                                                        std::string_view file_name,
                                                        std::optional<std::string_view> markdown,
                                                        RichpostSyncMode mode, const Json* written_manifest) {
  auto synced = sync_package_locked(state, package_folder, file_name, markdown, mode, written_manifest);
  if (!synced) return fail(std::move(synced.error()));
  if (synced->written) return Json(synced->written->value);
  return std::move(synced->value);
}

Result<std::shared_ptr<const WrittenJson>> sync_manuscript_package_html_assets_written_locked(
    AppState& state, const std::filesystem::path& package_folder, std::string_view file_name,
    std::optional<std::string_view> markdown, const Json* written_manifest) {
  auto synced =
      sync_package_locked(state, package_folder, file_name, markdown, RichpostSyncMode::incremental, written_manifest);
  if (!synced) return fail(std::move(synced.error()));
  if (synced->written) return std::move(synced->written);
  return std::shared_ptr<const WrittenJson>(std::make_shared<WrittenJson>(std::move(synced->value)));
}

Result<Json> sync_manuscript_package_html_assets(AppState& state, const std::filesystem::path& package_folder,
                                                 std::string_view file_name,
                                                 const std::optional<std::string>& markdown, RichpostSyncMode mode) {
  const auto package_lock = lock_manuscript_package(package_folder);
  return sync_manuscript_package_html_assets_locked(state, package_folder, file_name, markdown, mode);
}

}  // namespace vantor::manuscripts
