#include "memory/first_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/fnv1a.h"
#include "helpers/json_files.h"
#include "platform/regular_file.h"
#include "record_io/codec.h"

namespace vantor::memory::store {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPageFile = "catalog.page.json";
// The page's first request asks for 100; the memories kept past them stand in for those
// archived or deleted since, so a few such changes still leave a whole page.
constexpr std::size_t kPageRecords = 150;

Json file_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return nullptr;
  const auto nanoseconds = [](const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
  };
  return Json{{"size", static_cast<std::int64_t>(info.st_size)},
              {"modifiedNs", nanoseconds(info.st_mtim)},
              {"changedNs", nanoseconds(info.st_ctim)},
              {"inode", static_cast<std::uint64_t>(info.st_ino)},
              {"device", static_cast<std::uint64_t>(info.st_dev)}};
}

// A memory id's hash: FNV-1a with its bits mixed, since ids that differ in their last
// digits only differ in FNV-1a's low bits little.
std::uint64_t id_hash(std::string_view id) {
  std::uint64_t hash = fnv1a_64(id);
  hash ^= hash >> 30;
  hash *= 0xbf58476d1ce4e5b9ULL;
  hash ^= hash >> 27;
  hash *= 0x94d049bb133111ebULL;
  hash ^= hash >> 31;
  return hash;
}

// The ids of the whole list as a Bloom filter (about ten bits an id, seven probes): an id
// it does not hold is surely not in the list, so a journal line with that id adds a
// memory; one it holds may be in the list (about one in a hundred that are not).
class IdFilter {
 public:
  static IdFilter sized_for(std::size_t ids) {
    return IdFilter(std::string(std::max<std::size_t>(8, ids * 10 / 8 + 1), '\0'));
  }
  static std::optional<IdFilter> of_bytes(std::string bytes) {
    if (bytes.empty()) return std::nullopt;
    return IdFilter(std::move(bytes));
  }
  void add(std::uint64_t hash) {
    each_probe(hash, [&](std::uint64_t bit) { bits_[bit / 8] = static_cast<char>(bits_[bit / 8] | (1 << (bit % 8))); });
  }
  bool may_hold(std::uint64_t hash) const {
    bool all = true;
    each_probe(hash, [&](std::uint64_t bit) { all = all && (bits_[bit / 8] & (1 << (bit % 8))) != 0; });
    return all;
  }
  const std::string& bytes() const { return bits_; }

 private:
  explicit IdFilter(std::string bits) : bits_(std::move(bits)) {}
  template <class Visit>
  void each_probe(std::uint64_t hash, Visit visit) const {
    const std::uint64_t count = bits_.size() * 8;
    const std::uint64_t step = ((hash >> 32) | (hash << 32)) | 1;
    for (std::uint64_t probe = 0; probe < 7; ++probe) visit((hash + probe * step) % count);
  }
  std::string bits_;
};

std::string hex64(std::uint64_t value) { return fmt::format("{:016x}", value); }

// The part of the page file that lets journal lines appended since be folded in: the
// journal as it was read, where each memory of the page stands in the whole list, the
// list's length and its ids. Only for a read that folded the journal in, from a list
// without two memories of one id (a line would then reach the first of them, which the
// page may not hold).
Json fold_part(const FirstPageFile& first) {
  if (!first.journal.folded || first.journal.bytes == 0) return nullptr;
  std::vector<std::uint64_t> sorted = first.id_hashes;
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) != sorted.end()) return nullptr;
  IdFilter ids = IdFilter::sized_for(sorted.size());
  for (const std::uint64_t hash : sorted) ids.add(hash);
  return Json{{"journalBytes", first.journal.bytes},
              {"journalFnv1a", hex64(first.journal.fnv1a)},
              {"records", first.records},
              {"positions", first.positions},
              {"ids", encode_base64(ids.bytes())}};
}

// One memory of the page as the fold knows it: the record and its place in the whole list.
struct Placed {
  vantor::store::UserMemoryRecord record;
  std::size_t at = 0;
};

// Whether `placed` comes no later in the active list's order (newest change first, ties
// by place) than a memory of `key` at `at`.
bool no_later_than(const Placed& placed, std::int64_t key, std::size_t at) {
  const std::int64_t own = memory_recency_key(placed.record);
  return own != key ? own > key : placed.at <= at;
}

template <class Number>
std::optional<Number> number_at(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<Number>();
}

// The page with the journal's lines past the ones the page was written from folded in.
std::optional<MemoryPage> folded_page(const fs::path& folder, const Json& fold, std::vector<Placed> placed,
                                      std::size_t total, std::size_t limit) {
  if (!fold.is_object()) return std::nullopt;
  const auto journal_bytes = number_at<std::uint64_t>(fold, "journalBytes");
  auto records = number_at<std::size_t>(fold, "records");
  const auto positions = fold.find("positions");
  const auto ids_text = fold.find("ids");
  if (!journal_bytes || !records || positions == fold.end() || !positions->is_array() ||
      positions->size() != placed.size() || ids_text == fold.end() || !ids_text->is_string() ||
      fold.value("journalFnv1a", "").empty()) {
    return std::nullopt;
  }
  auto id_bytes = decode_base64(ids_text->get_ref<const std::string&>(), Base64Padding::required);
  if (!id_bytes) return std::nullopt;
  auto ids = IdFilter::of_bytes(std::move(*id_bytes));
  if (!ids) return std::nullopt;
  std::unordered_map<std::string, std::size_t> known;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Json& at = (*positions)[i];
    if (!at.is_number_unsigned()) return std::nullopt;
    placed[i].at = at.get<std::size_t>();
    if (!known.emplace(placed[i].record.id, i).second) return std::nullopt;
  }

  // Every active memory the page does not hold comes after its last one: the memories
  // the fold knows lead the list up to there, whatever the lines did to them.
  const bool whole_list = placed.size() >= total;
  const std::int64_t last_key = placed.empty() ? 0 : memory_recency_key(placed.back().record);
  const std::size_t last_at = placed.empty() ? 0 : placed.back().at;

  auto journal = platform::read_regular_file(folder / "catalog.journal.jsonl");
  if (!journal || journal->size() < *journal_bytes) return std::nullopt;
  const std::string_view read_before = std::string_view(*journal).substr(0, *journal_bytes);
  if (hex64(fnv1a_64(read_before)) != fold.value("journalFnv1a", "")) return std::nullopt;

  bool provable = true;
  workspace::loaders::each_memory_journal_record(
      std::string_view(*journal).substr(*journal_bytes), [&](vantor::store::UserMemoryRecord&& record) {
        if (!provable) return;
        const bool active = is_active_memory(record);
        if (auto found = known.find(record.id); found != known.end()) {
          Placed& before = placed[found->second];
          total = total + (active ? 1 : 0) - (is_active_memory(before.record) ? 1 : 0);
          before.record = std::move(record);
        } else if (ids->may_hold(id_hash(record.id))) {
          // A memory of the list the page does not hold (or one the filter cannot tell
          // from one): what it was before is not known here.
          provable = false;
        } else {
          if (active) ++total;
          known.emplace(record.id, placed.size());
          placed.push_back(Placed{std::move(record), (*records)++});
        }
      });
  if (!provable) return std::nullopt;

  std::ranges::sort(placed, {}, &Placed::at);
  std::vector<vantor::store::UserMemoryRecord> leading;
  for (Placed& memory : placed) {
    if (whole_list || no_later_than(memory, last_key, last_at)) leading.push_back(std::move(memory.record));
  }
  MemoryPage page = active_memory_page_of(leading, 0, limit);
  page.total = total;
  if (page.records.size() < std::min(limit, total)) return std::nullopt;
  return page;
}

}  // namespace

Json catalog_stamps(const fs::path& folder) {
  return Json{{"catalog", file_stamp(folder / "catalog.json")},
              {"journal", file_stamp(folder / "catalog.journal.jsonl")}};
}

FirstPageFile first_page_file_of(Json stamps, const workspace::loaders::JournalRead& journal,
                                 const std::vector<vantor::store::UserMemoryRecord>& memories) {
  FirstPageFile first{std::move(stamps), journal, {}, {}, memories.size(), {}};
  first.page = active_memory_page_of(memories, 0, kPageRecords, &first.positions);
  first.id_hashes.reserve(memories.size());
  for (const vantor::store::UserMemoryRecord& memory : memories) first.id_hashes.push_back(id_hash(memory.id));
  return first;
}

void keep_first_page_file(const fs::path& folder, const FirstPageFile& first) {
  const Json kept = helpers::read_json_value_or(folder / kPageFile, nullptr);
  if (kept.is_object() && kept.value("lists", Json()) == first.stamps) return;
  Json items = Json::array();
  for (const vantor::store::UserMemoryRecord& record : first.page.records) items.push_back(record_io::to_value(record));
  Json page{{"lists", first.stamps}, {"total", first.page.total}, {"items", std::move(items)}};
  if (Json fold = fold_part(first); !fold.is_null()) page["fold"] = std::move(fold);
  (void)helpers::replace_text_file_whole(folder / kPageFile, dump_compact(page));
}

std::optional<MemoryPage> first_active_page_from_files(const fs::path& folder, std::size_t limit) {
  const Json kept = helpers::read_json_value_or(folder / kPageFile, nullptr);
  if (!kept.is_object()) return std::nullopt;
  const Json lists = kept.value("lists", Json());
  const Json stamps = catalog_stamps(folder);
  if (!lists.is_object() || lists.value("catalog", Json()) != stamps["catalog"] || stamps["catalog"].is_null()) {
    return std::nullopt;
  }
  const auto items = kept.find("items");
  const auto total = number_at<std::size_t>(kept, "total");
  if (items == kept.end() || !items->is_array() || !total) return std::nullopt;
  std::vector<Placed> placed;
  placed.reserve(items->size());
  for (const Json& item : *items) {
    auto record = record_io::from_value<vantor::store::UserMemoryRecord>(item);
    if (!record) return std::nullopt;
    placed.push_back(Placed{std::move(*record), 0});
  }
  if (lists.value("journal", Json()) == stamps["journal"]) {
    MemoryPage page;
    page.total = *total;
    if (placed.size() < std::min(limit, page.total)) return std::nullopt;
    for (std::size_t i = 0; i < placed.size() && page.records.size() < limit; ++i) {
      page.records.push_back(std::move(placed[i].record));
    }
    return page;
  }
  auto page = folded_page(folder, kept.value("fold", Json()), std::move(placed), *total, limit);
  // Read against catalog.json as named: one put in place meanwhile is not what the
  // journal read extends.
  if (!page || catalog_stamps(folder)["catalog"] != stamps["catalog"]) return std::nullopt;
  return page;
}

}  // namespace vantor::memory::store
