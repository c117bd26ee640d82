// The knowledge index of a tracked folder: its bytes on disk against the documents' bytes,
// and its build time against the floor of its own design.
//
// The build: a folder of generated Markdown documents of about 2.4 KB registered through
// "knowledge:ingest-document-source" on `vantor --headless`, timed until the index is idle
// and the last document's own word is found; then, once the catalog's log is folded in,
// every file of the index folder is counted (catalog, log, engine index).
//
// The floor, alternated with the build in the same run: the same blocks (read from the
// program's catalog before the timing) filled into an FTS5 unicode61 table, an FTS5
// trigram table and a Xapian database, each on a thread and in a file of its own, side by
// side, each committed and synced. It is the least a build of this design writes.
//
// Not a google-benchmark program: rounds alternate the two sides so that a busy machine
// weighs on both alike. DOCUMENTS="2000,10000" sets the sizes, ROUNDS the rounds per size,
// FOLDERS=2 two folders of half the documents each, added one after the other,
// VANTOR_BINARY_BEFORE an earlier build whose build is alternated with this one's, each
// followed by a floor of its own.
// Prints min / median / max of each side and of the ratio per round.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>
#include <xapian.h>

#include "ai_model_manager/legacy_config.h"
#include "base/json.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using vantor::Json;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<int> sizes_from_env() {
  std::vector<int> sizes;
  std::stringstream list(std::getenv("DOCUMENTS") ? std::getenv("DOCUMENTS") : "2000,10000");
  for (std::string item; std::getline(list, item, ',');) {
    if (const int n = std::atoi(item.c_str()); n > 0) sizes.push_back(n);
  }
  return sizes;
}
const int kRounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3;
const int kFolders = std::getenv("FOLDERS") ? std::atoi(std::getenv("FOLDERS")) : 1;

fs::path vantor_binary() {
  if (const char* named = std::getenv("VANTOR_BINARY")) return named;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "vantor";
}

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values.front(), values[values.size() / 2], values.back()};
}

// A document: a title line and paragraphs of 30 to 60 words drawn from 3,000 made-up
// words and a few Chinese ones, about 2.4 KB, ending in a word of its own.
std::string document_text(int index, std::mt19937& random, const std::vector<std::string>& vocabulary) {
  std::string text = "# Document " + std::to_string(index) + "\n\n";
  while (text.size() < 2300) {
    const int words = 30 + static_cast<int>(random() % 31);
    for (int w = 0; w < words; ++w) {
      text += vocabulary[random() % vocabulary.size()];
      text += (w % 12 == 11) ? ".\n" : " ";
    }
    text += "\n\n";
  }
  return text + "own" + std::to_string(index) + "word\n";
}

// Writes documents [from, from + count) of the one generated sequence into `folder`.
std::uintmax_t write_documents(const fs::path& folder, int from, int count) {
  std::mt19937 random(7);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    const int length = 3 + static_cast<int>(random() % 7);
    for (int c = 0; c < length; ++c) word += static_cast<char>('a' + random() % 26);
    vocabulary.push_back(std::move(word));
  }
  for (const char* word : {"合同", "违约责任", "付款条款", "争议解决", "交付"}) vocabulary.emplace_back(word);
  fs::create_directories(folder);
  std::uintmax_t bytes = 0;
  for (int d = 0; d < from + count; ++d) {
    const std::string text = document_text(d, random, vocabulary);
    if (d < from) continue;
    std::ofstream(folder / ("doc-" + std::to_string(d) + ".md"), std::ios::binary) << text;
    bytes += text.size();
  }
  return bytes;
}

class Program {
 public:
  Program(const fs::path& home, const fs::path& binary) : home_(home) {
    const fs::path config = home / ".config" / "Vantor";
    fs::create_directories(config);
    fs::create_directories(home / "tmp");
    std::ofstream(config / "model-config.json")
        << vantor::dump_pretty(vantor::ai_model_manager::legacy_config::settings_to_model_config(Json::object()));
    std::ofstream(config / "vantor-state.json")
        << Json{{"settings", {{"workspace_dir", (home / "ws").string()}}}, {"activeSpaceId", "space-a"}}.dump();
    vantor::platform::process::ProcessOptions options;
    options.argv = {binary.string(), "--headless"};
    options.env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                   {"XDG_CACHE_HOME", (home / ".cache").string()},
                   {"TMPDIR", (home / "tmp").string()},
                   {"PATH", "/usr/bin:/bin"}};
    auto child = vantor::platform::process::ChildProcess::spawn(options);
    if (!child) {
      std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), child.error().message().c_str());
      std::exit(1);
    }
    child_.emplace(std::move(*child));
  }
  ~Program() {
    child_->close_stdin();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!child_->try_wait()) {
      if (Clock::now() > deadline) {
        child_->kill_group(SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child_->wait();
  }

  Json invoke(const std::string& channel, const Json& payload) {
    const int id = next_id_++;
    (void)child_->write_stdin(
        vantor::dump_compact(Json{{"id", id}, {"command", "ipc_invoke"},
                                  {"args", {{"channel", channel}, {"payload", payload}}}}) +
        "\n");
    const std::string marker = "\"id\":" + std::to_string(id);
    while (auto line = child_->read_stdout_line(std::chrono::seconds(600))) {
      if (line->find(marker) == std::string::npos) continue;
      auto parsed = vantor::parse_json(*line);
      if (parsed && parsed->value("id", -1) == id) return *parsed;
    }
    std::fprintf(stderr, "no answer to %s\n", channel.c_str());
    std::exit(1);
  }

  fs::path index_folder() const { return home_ / "ws" / "spaces" / "space-a" / ".vantor" / "index"; }

 private:
  fs::path home_;
  std::optional<vantor::platform::process::ChildProcess> child_;
  int next_id_ = 1;
};

// Registers the folder and polls until no build runs and the last document's own word
// is found in the index; returns the source id.
std::string build_through_channel(Program& program, const fs::path& folder, int last_document) {
  Json added = program.invoke("knowledge:ingest-document-source",
                              Json{{"kind", "tracked-folder"}, {"rootPath", folder.string()}});
  const std::string source_id = added["ok"]["source"].value("id", std::string());
  if (source_id.empty()) {
    std::fprintf(stderr, "registering failed: %s\n", added.dump().c_str());
    std::exit(1);
  }
  const std::string last_word = "own" + std::to_string(last_document) + "word";
  for (;;) {
    Json status = program.invoke("knowledge:get-index-status", Json::object())["ok"];
    if (!status.value("isBuilding", true) && status.value("pendingCount", 1) == 0) {
      if (!status["lastError"].is_null()) {
        std::fprintf(stderr, "the build failed: %s\n", status.dump().c_str());
        std::exit(1);
      }
      Json found = program.invoke("knowledge:grep", Json{{"sourceId", source_id}, {"query", last_word}});
      if (found["ok"].value("searchMode", "").starts_with("indexed-blocks") && found["ok"]["hits"].size() == 1) {
        return source_id;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::uintmax_t file_size_or_zero(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) bytes += file_size_or_zero(entry.path());
  }
  return bytes;
}

// Waits (up to a minute) for the catalog's log to be folded in after the build.
std::uintmax_t settled_log_bytes(const fs::path& catalog) {
  const fs::path log = catalog.string() + "-wal";
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (file_size_or_zero(log) > (1u << 20) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return file_size_or_zero(log);
}

// Bytes per table and per index (an index under its table's name), FTS5 shadow tables
// apart, largest first.
std::vector<std::pair<std::string, std::uintmax_t>> table_bytes(const fs::path& catalog) {
  std::vector<std::pair<std::string, std::uintmax_t>> out;
  try {
    SQLite::Database db(catalog.string(), SQLite::OPEN_READONLY);
    SQLite::Statement rows(db,
                           "SELECT CASE WHEN s.type = 'index' THEN s.tbl_name || ' / ' || s.name ELSE s.name END, "
                           "sum(d.pgsize) FROM dbstat d JOIN sqlite_schema s ON s.name = d.name "
                           "GROUP BY s.name ORDER BY 2 DESC");
    while (rows.executeStep()) out.emplace_back(rows.getColumn(0).getString(), rows.getColumn(1).getInt64());
  } catch (const std::exception& failure) {
    out.emplace_back(std::string("(dbstat: ") + failure.what() + ")", 0);
  }
  return out;
}

struct Block {
  std::int64_t rowid;
  std::string block_id, source_id, title, text, normalized_text, relative_path;
};

std::vector<Block> read_blocks(const fs::path& catalog) {
  SQLite::Database db(catalog.string(), SQLite::OPEN_READONLY);
  SQLite::Statement rows(db,
                         "SELECT rowid, block_id, source_id, COALESCE(title, ''), text, normalized_text, relative_path "
                         "FROM knowledge_document_blocks ORDER BY rowid");
  std::vector<Block> blocks;
  while (rows.executeStep()) {
    blocks.push_back(Block{rows.getColumn(0).getInt64(), rows.getColumn(1).getString(), rows.getColumn(2).getString(),
                           rows.getColumn(3).getString(), rows.getColumn(4).getString(),
                           rows.getColumn(5).getString(), rows.getColumn(6).getString()});
  }
  return blocks;
}

void fill_fts5(const std::vector<Block>& blocks, const fs::path& file) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = FULL");
  db.exec(
      "CREATE VIRTUAL TABLE blocks USING fts5(block_id UNINDEXED, source_id UNINDEXED, title, text, normalized_text, "
      "relative_path, tokenize='unicode61')");
  db.exec("BEGIN");
  SQLite::Statement insert(db, "INSERT INTO blocks (rowid, block_id, source_id, title, text, normalized_text, "
                               "relative_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  for (const auto& block : blocks) {
    insert.reset();
    insert.bind(1, block.rowid);
    insert.bind(2, block.block_id);
    insert.bind(3, block.source_id);
    insert.bind(4, block.title);
    insert.bind(5, block.text);
    insert.bind(6, block.normalized_text);
    insert.bind(7, block.relative_path);
    insert.exec();
  }
  db.exec("COMMIT");
}

void fill_trigram(const std::vector<Block>& blocks, const fs::path& file) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = FULL");
  db.exec("CREATE VIRTUAL TABLE blocks USING fts5(text, title, path, tokenize='trigram case_sensitive 1')");
  db.exec("BEGIN");
  SQLite::Statement insert(db, "INSERT INTO blocks (rowid, text, title, path) VALUES (?1, lower(?2) || char(31, 31), "
                               "lower(?3) || char(31, 31), lower(?4) || char(31, 31))");
  for (const auto& block : blocks) {
    insert.reset();
    insert.bind(1, block.rowid);
    insert.bind(2, block.normalized_text);
    insert.bind(3, block.title);
    insert.bind(4, block.relative_path);
    insert.exec();
  }
  db.exec("COMMIT");
}

void fill_xapian(const std::vector<Block>& blocks, const fs::path& folder) {
  Xapian::WritableDatabase db(folder.string(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
  Xapian::TermGenerator words;
  words.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
  for (const auto& block : blocks) {
    Xapian::Document document;
    document.add_boolean_term("Q" + block.block_id);
    document.add_boolean_term("XS" + block.source_id);
    document.add_value(0, block.block_id);
    document.add_value(1, block.source_id);
    words.set_document(document);
    const std::pair<const char*, const std::string*> fields[] = {
        {"S", &block.title}, {"P", &block.relative_path}, {"XT", &block.text}, {"XN", &block.normalized_text}};
    for (const auto& [prefix, value] : fields) {
      words.index_text(*value, 1, prefix);
      words.increase_termpos();
    }
    db.add_document(document);
  }
  db.commit();
  db.close();
}

// The floor: the three fills side by side; returns its time and sets the bytes it left.
double floor_fill(const std::vector<Block>& blocks, const fs::path& folder, std::uintmax_t& floor_bytes) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto started = Clock::now();
  std::thread fts([&] { fill_fts5(blocks, folder / "fts.sqlite"); });
  std::thread trigram([&] { fill_trigram(blocks, folder / "trigram.sqlite"); });
  fill_xapian(blocks, folder / "engine");
  fts.join();
  trigram.join();
  const double took = ms(Clock::now() - started);
  floor_bytes = folder_bytes(folder);
  fs::remove_all(folder);
  return took;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vantor-index-size-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  // VANTOR_BINARY_BEFORE names an earlier build, measured round for round beside this one.
  std::vector<std::pair<std::string, fs::path>> binaries;
  if (const char* before = std::getenv("VANTOR_BINARY_BEFORE")) binaries.emplace_back("before", before);
  binaries.emplace_back(binaries.empty() ? "" : "after", vantor_binary());
  for (const auto& [label, binary] : binaries) std::printf("%s %s\n", label.c_str(), binary.c_str());
  std::printf("%d rounds a size, each build and a floor alternated\n", kRounds);
  for (const int documents : sizes_from_env()) {
    // FOLDERS=2 puts the documents in two folders of half each, added one after the other.
    std::vector<std::pair<fs::path, int>> folders;  // each folder and its last document
    std::uintmax_t document_bytes = 0;
    const int halves = kFolders == 2 ? 2 : 1;
    for (int part = 0; part < halves; ++part) {
      const int from = documents / halves * part;
      const int count = part + 1 == halves ? documents - from : documents / halves;
      const fs::path folder = root / ("docs-" + std::to_string(documents) + "-" + std::to_string(part));
      document_bytes += write_documents(folder, from, count);
      folders.emplace_back(folder, from + count - 1);
    }
    struct Side {
      std::vector<double> build_ms, floor_ms, ratios, disk_ratios;
      std::uintmax_t disk = 0, log = 0, engine = 0;
    };
    std::vector<Side> sides(binaries.size());
    std::vector<Block> blocks;
    std::uintmax_t floor_bytes = 0;
    std::vector<std::pair<std::string, std::uintmax_t>> tables;
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t b = 0; b < binaries.size(); ++b) {
        Side& side = sides[b];
        const fs::path home =
            root / ("home-" + std::to_string(documents) + "-" + std::to_string(round) + "-" + std::to_string(b));
        double build = 0;
        {
          Program program(home, binaries[b].second);
          program.invoke("nope:warm", Json::object());
          const auto started = Clock::now();
          for (const auto& [folder, last] : folders) build_through_channel(program, folder, last);
          build = ms(Clock::now() - started);
          const fs::path catalog = program.index_folder() / "knowledge_catalog.sqlite";
          side.log = settled_log_bytes(catalog);
          side.disk = folder_bytes(program.index_folder());
          side.engine = folder_bytes(program.index_folder() / "fulltext-blocks");
          side.disk_ratios.push_back(static_cast<double>(side.disk) / static_cast<double>(document_bytes));
          if (blocks.empty()) blocks = read_blocks(catalog);
          if (tables.empty()) {
            tables = table_bytes(catalog);
            // The engine's tables beside the catalog's.
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(program.index_folder() / "fulltext-blocks", error)) {
              if (entry.is_regular_file()) {
                tables.emplace_back("engine " + entry.path().filename().string(), file_size_or_zero(entry.path()));
              }
            }
          }
        }
        // KEEP=1 leaves the last round's workspace for a look at its files.
        if (!std::getenv("KEEP") || round + 1 < kRounds) fs::remove_all(home);
        const double floor = floor_fill(blocks, root / "floor", floor_bytes);
        side.build_ms.push_back(build);
        side.floor_ms.push_back(floor);
        side.ratios.push_back(build / floor);
      }
    }
    std::printf("\n%d documents in %zu folder(s), %.2f MB, %zu blocks\n", documents, folders.size(),
                document_bytes / 1e6, blocks.size());
    for (std::size_t b = 0; b < binaries.size(); ++b) {
      const Side& side = sides[b];
      const Spread bs = spread(side.build_ms), f = spread(side.floor_ms), r = spread(side.ratios),
                   d = spread(side.disk_ratios);
      const char* label = binaries[b].first.c_str();
      std::printf("  %-6s build (channel)      %9.1f / %9.1f / %9.1f ms\n", label, bs.min, bs.median, bs.max);
      std::printf("  %-6s floor (3 fills)      %9.1f / %9.1f / %9.1f ms\n", label, f.min, f.median, f.max);
      std::printf("  %-6s build / floor        %9.2f / %9.2f / %9.2f x\n", label, r.min, r.median, r.max);
      std::printf("  %-6s index on disk        %9.2f / %9.2f / %9.2f x the documents (last %.1f MB: log %.1f MB, engine "
                  "%.1f MB)\n",
                  label, d.min, d.median, d.max, side.disk / 1e6, side.log / 1e6, side.engine / 1e6);
    }
    std::printf("  the floor's files    %9.2f x the documents\n", static_cast<double>(floor_bytes) / document_bytes);
    for (const auto& [table, bytes] : tables) {
      if (bytes >= 100000) {
        std::printf("    %-80s %8.2f MB %6.2f x\n", table.c_str(), bytes / 1e6,
                    static_cast<double>(bytes) / document_bytes);
      }
    }
  }
  std::error_code ignored;
  if (std::getenv("KEEP")) {
    std::printf("kept %s\n", root.c_str());
  } else {
    fs::remove_all(root, ignored);
  }
  return 0;
}
