// A knowledge query as the front end makes it: "knowledge:grep" on a tracked folder of
// 1,000 generated documents, lexical and hybrid, through `vantor --headless` (request
// line, channel, answer line), alternated in one run with its peer: an FTS5 MATCH of the
// query on the program's own blocks, on a read-only connection this program holds open,
// returning exactly the channel's answer (its 20 hits in its order with their block
// fields, snippets and citation anchors, and the evidence pack), written as JSON text and
// read back (checked against the channel's answer before timing). Also the build of the
// folder (registering it through the channel until its words are found) against a bare
// FTS5 load of the same texts in one transaction. Beside it the plain peer: the FTS5 MATCH
// with bm25 over every match and a snippet of the best 20 (the channel's lexical hits), no
// answer written, which the channel's time beyond it is measured against. The program,
// started with VANTOR_KNOWLEDGE_QUERY_TIMES, also tells the time each search spent in its
// engines (SQLite, Xapian), and the channel's own time beyond them is reported.
//
// Not a google-benchmark program: the rounds alternate the channel and its peer so that
// a busy machine weighs on both alike. Prints medians and each round's ratio, min / median
// / max.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/json.h"
#include "base/json_text.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using vantor::Json;
using Clock = std::chrono::steady_clock;

// DOCUMENTS sets another number of documents, to see the floor the build pays for a few.
const int kDocuments = std::getenv("DOCUMENTS") ? std::atoi(std::getenv("DOCUMENTS")) : 1000;
const int kQueryRounds = std::getenv("QUERY_ROUNDS") ? std::atoi(std::getenv("QUERY_ROUNDS")) : 300;
const int kBuildRounds = std::getenv("BUILD_ROUNDS") ? std::atoi(std::getenv("BUILD_ROUNDS")) : 3;
const std::string kQuery = "合同 违约责任 breach";

fs::path vantor_binary() {
  if (const char* named = std::getenv("VANTOR_BINARY")) return named;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "vantor";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The documents: a title line and four paragraphs of 40 words each, drawn from 3,000
// made-up words with, now and then, one of the query's words (a term matches a few
// percent of the blocks, as in a real folder).
std::vector<std::string> make_documents() {
  const std::vector<std::string> rare = {"合同", "违约", "责任", "条款", "付款", "争议", "contract", "breach",
                                         "liability", "damages"};
  std::mt19937 random(11);
  std::vector<std::string> common;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    const int length = 4 + static_cast<int>(random() % 5);
    for (int c = 0; c < length; ++c) word += static_cast<char>('a' + random() % 26);
    common.push_back(std::move(word));
  }
  std::vector<std::string> documents;
  for (int d = 0; d < kDocuments; ++d) {
    std::string text = "# Document " + std::to_string(d) + "\n\n";
    for (int p = 0; p < 4; ++p) {
      for (int w = 0; w < 40; ++w) {
        text += (random() % 400 == 0) ? rare[random() % rare.size()] : common[random() % common.size()];
        text += ' ';
      }
      text += "\n\n";
    }
    documents.push_back(std::move(text));
  }
  return documents;
}

class Program {
 public:
  Program(const fs::path& home, const fs::path& binary) {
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
                   {"PATH", "/usr/bin:/bin"},
                   {"VANTOR_KNOWLEDGE_QUERY_TIMES", "1"}};
    auto child = vantor::platform::process::ChildProcess::spawn(options);
    if (!child) {
      std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), child.error().message().c_str());
      std::exit(1);
    }
    child_.emplace(std::move(*child));
    ::fcntl(child_->stderr_fd(), F_SETFL, ::fcntl(child_->stderr_fd(), F_GETFL) | O_NONBLOCK);
  }
  ~Program() {
    child_->close_stdin();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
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
    read_stderr();
    stderr_text_.clear();
    const int id = next_id_++;
    const auto sent = Clock::now();
    (void)child_->write_stdin(
        vantor::dump_compact(Json{{"id", id}, {"command", "ipc_invoke"},
                                  {"args", {{"channel", channel}, {"payload", payload}}}}) +
        "\n");
    const std::string marker = "\"id\":" + std::to_string(id);
    while (auto line = read_stdout_line(std::chrono::seconds(120))) {
      if (line->find(marker) == std::string::npos) continue;
      const auto started = Clock::now();
      last_answer_ms_ = ms(started - sent);
      auto parsed = vantor::parse_json(*line);
      last_parse_ms_ = ms(Clock::now() - started);
      if (parsed && parsed->value("id", -1) == id) return std::move(*parsed);
    }
    std::fprintf(stderr, "no answer to %s\n", channel.c_str());
    std::exit(1);
  }
  // How long the last answer's line took to parse: the reader's part of a round, which
  // grows with the answer's size.
  double last_parse_ms() const { return last_parse_ms_; }
  // From the request's writing to its answer line's arrival: the program's part of a round.
  double last_answer_ms() const { return last_answer_ms_; }

  // The program's own account of its last search, which it writes on standard error before
  // answering: its time in the search and the part of it its engines (SQLite, Xapian) took.
  struct SearchTimes {
    double total_ms = 0, engine_ms = 0;
  };
  SearchTimes last_search_times() {
    read_stderr();
    const std::string marker = "knowledge query times: ";
    SearchTimes times;
    const auto at = stderr_text_.rfind(marker);
    if (at == std::string::npos) {
      std::fprintf(stderr, "the program gave no times of its search\n");
      std::exit(1);
    }
    long long total = 0, engine = 0;
    std::sscanf(stderr_text_.c_str() + at + marker.size(), "total_ns=%lld engine_ns=%lld", &total, &engine);
    stderr_text_.clear();
    times.total_ms = static_cast<double>(total) / 1e6;
    times.engine_ms = static_cast<double>(engine) / 1e6;
    return times;
  }

 private:
  // The next line the program wrote on standard output, read in large pieces and looked
  // through for its end only in the bytes not looked at yet: an answer is over 100 KB, and
  // reading it 4 KB at a time, looking through all of it again after each, took a few
  // hundred microseconds that the round would count as the program's.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const auto newline = stdout_text_.find('\n', stdout_scanned_); newline != std::string::npos) {
        std::string line = stdout_text_.substr(0, newline);
        stdout_text_.erase(0, newline + 1);
        stdout_scanned_ = 0;
        return line;
      }
      stdout_scanned_ = stdout_text_.size();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd entry{child_->stdout_fd(), POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return std::nullopt;
      if (ready <= 0) continue;
      const std::size_t had = stdout_text_.size();
      stdout_text_.resize(had + kReadPiece);
      const auto got = ::read(child_->stdout_fd(), stdout_text_.data() + had, kReadPiece);
      stdout_text_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return std::nullopt;
    }
  }

  // What the program wrote on standard error so far; read before each request too, so
  // that the pipe never fills while the program writes a line per search.
  void read_stderr() {
    char buffer[4096];
    for (;;) {
      const auto got = ::read(child_->stderr_fd(), buffer, sizeof buffer);
      if (got <= 0) break;
      stderr_text_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  static constexpr std::size_t kReadPiece = std::size_t{1} << 18;
  std::optional<vantor::platform::process::ChildProcess> child_;
  std::string stdout_text_;
  std::size_t stdout_scanned_ = 0;
  int next_id_ = 1;
  double last_parse_ms_ = 0;
  double last_answer_ms_ = 0;
  std::string stderr_text_;
};

// Registers the folder and polls until its blocks answer; returns the source id.
std::string build_through_channel(Program& program, const fs::path& folder) {
  Json added = program.invoke("knowledge:ingest-document-source",
                              Json{{"kind", "tracked-folder"}, {"rootPath", folder.string()}});
  const std::string source_id = added["ok"]["source"].value("id", std::string());
  if (source_id.empty()) {
    std::fprintf(stderr, "registering failed: %s\n", added.dump().c_str());
    std::exit(1);
  }
  for (;;) {
    Json status = program.invoke("knowledge:get-index-status", Json::object());
    if (!status["ok"].value("isBuilding", true)) {
      Json found = program.invoke("knowledge:grep", Json{{"sourceId", source_id}, {"query", "breach"}});
      if (found["ok"].value("searchMode", "").starts_with("indexed-blocks")) return source_id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The bare peer of the build: the same texts into an FTS5 table in one transaction.
double bare_fts5_load(const std::vector<std::string>& documents, const fs::path& file) {
  fs::remove(file);
  const auto started = Clock::now();
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("CREATE VIRTUAL TABLE blocks USING fts5(block_id UNINDEXED, text, tokenize='unicode61')");
  db.exec("BEGIN");
  SQLite::Statement insert(db, "INSERT INTO blocks (block_id, text) VALUES (?1, ?2)");
  for (std::size_t i = 0; i < documents.size(); ++i) {
    insert.reset();
    insert.bind(1, "doc-" + std::to_string(i));
    insert.bind(2, documents[i]);
    insert.exec();
  }
  db.exec("COMMIT");
  return ms(Clock::now() - started);
}

// One JSON object written member by member, its keys given in the order an object sorts
// them.
class TextObject {
 public:
  explicit TextObject(std::string& out) : out_(out) { out_ += '{'; }
  ~TextObject() { out_ += '}'; }
  TextObject(const TextObject&) = delete;
  TextObject& operator=(const TextObject&) = delete;
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    vantor::append_json_string(out_, name);
    out_ += ':';
    return out_;
  }
  TextObject& written(std::string_view name, std::string_view text) {
    key(name) += text;
    return *this;
  }
  TextObject& text(std::string_view name, std::string_view value) {
    vantor::append_json_string(key(name), value);
    return *this;
  }
  TextObject& optional_text(std::string_view name, const std::optional<std::string>& value) {
    return value ? text(name, *value) : written(name, "null");
  }
  TextObject& integer(std::string_view name, std::int64_t value) { return written(name, std::to_string(value)); }
  TextObject& optional_integer(std::string_view name, const std::optional<std::int64_t>& value) {
    return value ? integer(name, *value) : written(name, "null");
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

// The figures of one program: its build and query times, alternated with the others'.
struct Figures {
  fs::path binary;
  std::string label;
  std::vector<double> build_ms, lexical_ms, hybrid_ms, lexical_parse_ms, hybrid_parse_ms;
  // The program's own account of each search: its time in it and its engines' part.
  std::vector<double> lexical_program_ms, hybrid_program_ms, lexical_engine_ms, hybrid_engine_ms;
  std::vector<double> lexical_answer_ms, hybrid_answer_ms;  // to the answer line's arrival
  std::size_t lexical_hits = 0, hybrid_hits = 0;
  std::unique_ptr<Program> program;
  std::string source_id;
};

int main() {
  char pattern[] = "/tmp/vantor-knowledge-channel-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const auto documents = make_documents();
  const fs::path folder = root / "docs";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    std::ofstream(folder / ("doc-" + std::to_string(i) + ".md")) << documents[i];
  }

  // VANTOR_BINARY_BEFORE names an earlier build to measure in the same run, round for
  // round beside this one.
  std::vector<Figures> programs;
  if (const char* before = std::getenv("VANTOR_BINARY_BEFORE")) programs.push_back(Figures{before, "before"});
  programs.push_back(Figures{vantor_binary(), programs.empty() ? "" : "after"});

  // The build, each round in a fresh program and workspace, alternated with the bare load.
  std::vector<double> bare_load_ms;
  for (int round = 0; round < kBuildRounds; ++round) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const fs::path home = root / ("home-build-" + std::to_string(round) + "-" + std::to_string(p));
      {
        Program program(home, programs[p].binary);
        program.invoke("nope:warm", Json::object());
        const auto started = Clock::now();
        build_through_channel(program, folder);
        programs[p].build_ms.push_back(ms(Clock::now() - started));
      }
      fs::remove_all(home);
    }
    bare_load_ms.push_back(bare_fts5_load(documents, root / "bare.sqlite"));
  }

  for (std::size_t p = 0; p < programs.size(); ++p) {
    programs[p].program = std::make_unique<Program>(root / ("home-" + std::to_string(p)), programs[p].binary);
    programs[p].source_id = build_through_channel(*programs[p].program, folder);
  }
  fs::path catalog;
  for (const auto& entry : fs::recursive_directory_iterator(root / ("home-" + std::to_string(programs.size() - 1)))) {
    if (entry.path().filename() == "knowledge_catalog.sqlite") catalog = entry.path();
  }
  SQLite::Database db(catalog.string(), SQLite::OPEN_READONLY);
  const std::string bare_source = programs.back().source_id;
  namespace blocks = vantor::knowledge_index::document_blocks;
  const std::string expression = blocks::fts_match_expression(blocks::query_terms(blocks::normalize_text(kQuery)));

  // Every program answers a fixed set of queries with the same hits, in the same order,
  // with the same citations and evidence: words of both scripts that are rare, common or
  // absent, a title and a file name.
  const std::vector<std::string> checked_queries = {kQuery, "contract", "违约", "liability damages", "付款 争议",
                                                    "Document 42", "doc-7", "zzzzqx"};
  std::size_t checked_hits = 0;
  for (const auto& query : checked_queries) {
    for (const char* mode : {"lexical", "hybrid"}) {
      std::optional<Json> first;
      for (auto& figures : programs) {
        Json found = figures.program->invoke("knowledge:grep", Json{{"sourceId", figures.source_id}, {"query", query},
                                                                    {"limit", 20}, {"retrievalMode", mode}});
        // The source ids differ (each program made its own); the rest may not.
        std::string text = Json{{"hits", found["ok"]["hits"]}, {"evidencePack", found["ok"]["evidencePack"]}}.dump();
        for (std::size_t at = 0; (at = text.find(figures.source_id, at)) != std::string::npos;) {
          text.replace(at, figures.source_id.size(), "SOURCE");
        }
        Json answer = Json::parse(text);
        checked_hits += answer["hits"].size();
        if (!first) {
          first = answer;
        } else if (answer != *first) {
          std::fprintf(stderr, "the %s answers to \"%s\" differ between the programs:\n%s\n%s\n", mode,
                       query.c_str(), first->dump().substr(0, 1500).c_str(), answer.dump().substr(0, 1500).c_str());
          return 1;
        }
      }
    }
  }
  if (programs.size() > 1) {
    std::printf("the answers to %zu queries, lexical and hybrid, are the same in both programs (%zu hits)\n",
                checked_queries.size(), checked_hits / programs.size());
  }

  // The peer: the FTS5 MATCH of the query on the program's own blocks, over the source's
  // rows, on the read-only connection held open, returning exactly the channel's answer:
  // its 20 hits in its order (FTS5 ranks by bm25 alone, the channel also by its own
  // points, so the peer is handed the channel's order and each hit's scores and lanes),
  // each with its block fields read with the match, its snippet, its three citation
  // anchors cut from its text and its evidence item, written as the same JSON text and
  // read back as the channel's reader reads the channel's line. Checked before anything
  // is timed: the same hits, order, citations and evidence, member for member.
  const auto range = blocks::source_rowid_range(db, bare_source);
  if (!range) {
    std::fprintf(stderr, "the source has no blocks\n");
    return 1;
  }
  // What the peer is handed of the channel's answer: the rowids of its hits in its order,
  // each hit's scores and lanes, and the members that depend on the query alone (made
  // once, as a prepared statement is).
  struct Wanted {
    std::string rowids;
    std::vector<std::int64_t> rowids_in_order;
    std::vector<std::pair<std::string, std::string>> ranking_and_lanes;  // as JSON text
    // The answer's members in key order, as JSON text, without the audit run; the hits and
    // the evidence pack are the peer's own.
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::pair<std::string, std::string>> pack_members;  // all but the evidence items
    std::string query;                                             // as typed
    std::string anchor_pattern;
  };
  std::map<std::string, Wanted> wanted_of;
  auto wanted_from = [&](const Json& answer) {
    Wanted wanted;
    wanted.rowids = "[";
    SQLite::Statement rowid_of(db, "SELECT rowid FROM knowledge_document_blocks WHERE block_id = ?1");
    for (const Json& hit : answer["hits"]) {
      rowid_of.reset();
      rowid_of.bind(1, hit.value("blockId", ""));
      if (!rowid_of.executeStep()) continue;
      if (wanted.rowids.size() > 1) wanted.rowids += ',';
      wanted.rowids += std::to_string(rowid_of.getColumn(0).getInt64());
      wanted.rowids_in_order.push_back(rowid_of.getColumn(0).getInt64());
      wanted.ranking_and_lanes.emplace_back(vantor::dump_compact(hit["ranking"]),
                                            vantor::dump_compact(hit["retrievalLanes"]));
    }
    wanted.rowids += "]";
    for (const auto& [key, value] : answer.items()) {
      if (key != "auditRunId") wanted.members.emplace_back(key, vantor::dump_compact(value));
    }
    for (const auto& [key, value] : answer["evidencePack"].items()) {
      if (key != "evidences") wanted.pack_members.emplace_back(key, vantor::dump_compact(value));
    }
    wanted.query = answer.value("query", "");
    wanted.anchor_pattern = "%" + vantor::knowledge_index::citation_anchors::normalize_text(wanted.query) + "%";
    return wanted;
  };
  // One MATCH over the source's rows; of its matches only the wanted ones are joined to
  // their block rows ("+" keeps the rowid list from becoming a lookup of each wanted row
  // inside FTS5, which would run the MATCH once per row). The rows come in the FTS5 order
  // and are put in the channel's. The statement is prepared once and kept, as the channel
  // keeps its own.
  SQLite::Statement fts(db, "SELECT f.rowid, bm25(knowledge_document_blocks_fts), b.block_id, b.document_id,"
                            " b.source_id, b.source_name, b.root_path, b.absolute_path, b.relative_path,"
                            " b.file_extension, b.title, b.language, b.content_origin, b.ocr_confidence,"
                            " b.jurisdiction, b.authority, b.authority_level, b.effective_date, b.expiry_date,"
                            " b.document_type, b.is_superseded, b.page, b.block_type, b.section_path_json,"
                            " b.block_index, b.line_start, b.line_end, b.text"
                            " FROM knowledge_document_blocks_fts f JOIN knowledge_document_blocks b"
                            " ON b.rowid = f.rowid"
                            " WHERE knowledge_document_blocks_fts MATCH ?1 AND f.rowid BETWEEN ?2 AND ?3"
                            " AND +f.rowid IN (SELECT value FROM json_each(?4))");
  struct PeerTimes {
    double read_ms = 0, write_ms = 0, parse_ms = 0;
  };
  auto optional_text = [](SQLite::Statement& row, int column) -> std::optional<std::string> {
    if (row.getColumn(column).isNull()) return std::nullopt;
    return row.getColumn(column).getString();
  };
  auto peer_search = [&](const Wanted& wanted, PeerTimes* times) {
    const auto started = Clock::now();
    fts.reset();
    fts.bind(1, expression);
    fts.bind(2, range->first);
    fts.bind(3, range->second);
    fts.bind(4, wanted.rowids);
    std::vector<std::pair<std::int64_t, vantor::knowledge_index::DocumentBlockRecord>> found;
    while (fts.executeStep()) {
      vantor::knowledge_index::DocumentBlockRecord block;
      block.block_id = fts.getColumn(2).getString();
      block.document_id = fts.getColumn(3).getString();
      block.source_id = fts.getColumn(4).getString();
      block.source_name = fts.getColumn(5).getString();
      block.root_path = fts.getColumn(6).getString();
      block.absolute_path = fts.getColumn(7).getString();
      block.relative_path = fts.getColumn(8).getString();
      block.file_extension = optional_text(fts, 9);
      block.title = optional_text(fts, 10);
      block.language = optional_text(fts, 11);
      block.content_origin = fts.getColumn(12).getString();
      if (!fts.getColumn(13).isNull()) block.ocr_confidence = fts.getColumn(13).getDouble();
      block.jurisdiction = optional_text(fts, 14);
      block.authority = optional_text(fts, 15);
      if (!fts.getColumn(16).isNull()) block.authority_level = fts.getColumn(16).getInt64();
      block.effective_date = optional_text(fts, 17);
      block.expiry_date = optional_text(fts, 18);
      block.document_type = optional_text(fts, 19);
      block.is_superseded = fts.getColumn(20).getInt64() != 0;
      if (!fts.getColumn(21).isNull()) block.page = fts.getColumn(21).getInt64();
      block.block_type = fts.getColumn(22).getString();
      block.section_path_json = fts.getColumn(23).getString();
      block.block_index = fts.getColumn(24).getInt64();
      block.line_start = fts.getColumn(25).getInt64();
      block.line_end = fts.getColumn(26).getInt64();
      block.text = fts.getColumn(27).getString();
      found.emplace_back(fts.getColumn(0).getInt64(), std::move(block));
    }
    fts.reset();
    const auto read = Clock::now();

    // The hits and evidence items in the channel's order, written as JSON text with their
    // keys in the order a JSON object sorts them. A block's anchors are its spans whose
    // normalised quote holds the normalised query (SQLite's LIKE), the first three, else
    // its first three spans.
    std::string hits = "[";
    std::string evidences = "[";
    for (std::size_t i = 0; i < wanted.rowids_in_order.size(); ++i) {
      auto at = std::find_if(found.begin(), found.end(),
                             [&](const auto& row) { return row.first == wanted.rowids_in_order[i]; });
      if (at == found.end()) continue;
      const auto& block = at->second;
      const auto spans = vantor::knowledge_index::citation_anchors::build_anchors_for_blocks({block});
      std::vector<const vantor::knowledge_index::citation_anchors::CitationAnchorRecord*> anchors;
      for (const auto& span : spans) {
        if (anchors.size() < 3 && sqlite3_strlike(wanted.anchor_pattern.c_str(), span.normalized_quote_text.c_str(),
                                                  0) == 0) {
          anchors.push_back(&span);
        }
      }
      if (anchors.empty()) {
        for (std::size_t s = 0; s < spans.size() && s < 3; ++s) anchors.push_back(&spans[s]);
      }
      std::string anchor_ids = "[";
      std::string anchor_list = "[";
      for (const auto* anchor : anchors) {
        if (anchor_ids.size() > 1) anchor_ids += ',';
        vantor::append_json_string(anchor_ids, anchor->anchor_id);
        if (anchor_list.size() > 1) anchor_list += ',';
        TextObject object(anchor_list);
        object.text("absolutePath", anchor->absolute_path)
            .text("anchorId", anchor->anchor_id)
            .text("blockId", anchor->block_id)
            .text("blockType", anchor->block_type)
            .integer("charEnd", anchor->char_end)
            .integer("charStart", anchor->char_start)
            .text("documentId", anchor->document_id)
            .optional_text("fileExtension", anchor->file_extension)
            .optional_text("language", anchor->language)
            .integer("lineEnd", anchor->line_end)
            .integer("lineStart", anchor->line_start)
            .optional_integer("page", anchor->page)
            .text("path", anchor->relative_path)
            .text("quoteText", anchor->quote_text)
            .text("rootPath", anchor->root_path)
            .written("sectionPath", anchor->section_path_json)
            .text("sourceId", anchor->source_id)
            .text("sourceName", anchor->source_name)
            .optional_text("title", anchor->title);
      }
      anchor_ids += ']';
      anchor_list += ']';
      std::string legal;
      TextObject(legal)
          .optional_text("authority", block.authority)
          .optional_integer("authorityLevel", block.authority_level)
          .optional_text("documentType", block.document_type)
          .optional_text("effectiveDate", block.effective_date)
          .optional_text("expiryDate", block.expiry_date)
          .written("isSuperseded", block.is_superseded ? "true" : "false")
          .optional_text("jurisdiction", block.jurisdiction);
      std::string ocr = "null";
      if (block.content_origin == "ocr" && block.ocr_confidence) ocr = vantor::dump_compact(Json(*block.ocr_confidence));
      const auto& [ranking, lanes] = wanted.ranking_and_lanes[i];
      if (hits.size() > 1) hits += ',';
      TextObject(hits)
          .text("absolutePath", block.absolute_path)
          .written("anchorIds", anchor_ids)
          .text("blockId", block.block_id)
          .integer("blockIndex", block.block_index)
          .text("blockType", block.block_type)
          .text("contentOrigin", block.content_origin)
          .text("documentId", block.document_id)
          .optional_text("fileExtension", block.file_extension)
          .optional_text("language", block.language)
          .written("legalMetadata", legal)
          .integer("lineEnd", block.line_end)
          .integer("lineStart", block.line_start)
          .written("ocrConfidence", ocr)
          .optional_integer("page", block.page)
          .text("path", block.relative_path)
          .written("ranking", ranking)
          .written("retrievalLanes", lanes)
          .text("rootPath", block.root_path)
          .written("sectionPath", block.section_path_json)
          .text("snippet", blocks::hit_snippet(block.text, wanted.query, 220))
          .text("sourceId", block.source_id)
          .text("sourceName", block.source_name)
          .optional_text("title", block.title)
          .written("visualEvidence", "[]")
          .written("visualSource", "null")
          .written("visualSummary", "null");
      if (evidences.size() > 1) evidences += ',';
      TextObject item(evidences);
      item.written("anchorIds", anchor_ids)
          .written("anchors", anchor_list)
          .text("blockId", block.block_id)
          .text("blockType", block.block_type)
          .text("contentOrigin", block.content_origin)
          .text("documentId", block.document_id)
          .written("legalMetadata", legal)
          .written("ocrConfidence", ocr)
          .optional_integer("page", block.page)
          .text("path", block.relative_path);
      if (anchors.empty()) {
        item.written("quotePreview", "null");
      } else {
        item.text("quotePreview", anchors.front()->quote_text);
      }
      item.written("retrievalLanes", lanes)
          .written("sectionPath", block.section_path_json)
          .written("visualEvidence", "[]")
          .written("visualSource", "null");
    }
    hits += ']';
    evidences += ']';
    // The answer's members in key order, the query's own written once beforehand.
    std::string text;
    {
      TextObject answer(text);
      for (const auto& [key, value] : wanted.members) {
        if (key == "evidencePack") {
          TextObject pack(answer.key("evidencePack"));
          pack.written("evidences", evidences);
          for (const auto& [pack_key, pack_value] : wanted.pack_members) pack.written(pack_key, pack_value);
        } else if (key == "hits") {
          answer.written("hits", hits);
        } else {
          answer.written(key, value);
        }
      }
    }
    const auto written = Clock::now();
    auto parsed = vantor::parse_json(text);
    if (times) {
      times->read_ms = ms(read - started);
      times->write_ms = ms(written - read);
      times->parse_ms = ms(Clock::now() - written);
    }
    return std::make_pair(parsed ? std::move(*parsed) : Json(), text.size());
  };
  for (const char* mode : {"lexical", "hybrid"}) {
    auto& figures = programs.back();
    Json found = figures.program->invoke("knowledge:grep", Json{{"sourceId", figures.source_id}, {"query", kQuery},
                                                                {"limit", 20}, {"retrievalMode", mode}});
    const Json& answer = found["ok"];
    wanted_of[mode] = wanted_from(answer);
    const auto [peer, bytes] = peer_search(wanted_of[mode], nullptr);
    Json channel = answer;
    channel.erase("auditRunId");
    if (answer["hits"].size() != 20 || peer != channel) {
      std::fprintf(stderr, "the peer's %s answer is not the channel's:\n%s\n%s\n", mode, peer.dump().substr(0, 3000).c_str(),
                   channel.dump().substr(0, 3000).c_str());
      return 1;
    }
    std::printf("the peer's %s answer is the channel's, member for member (%zu bytes; the channel's %zu)\n", mode,
                bytes, vantor::dump_compact(answer).size());
  }
  // The plain peer: the FTS5 MATCH of the query over the source's rows with bm25 and a
  // snippet of its best 20, joined to their block rows for the fields a hit shows, on the
  // same open connection, its statement kept prepared. Every match is ranked by bm25 and
  // joined to its row, as the plain query with a limit does; since FTS5 ranks by bm25
  // alone and the channel also by its own points, the best 20 are the channel's lexical
  // hits, handed to the peer, and only theirs get a snippet and are kept: the same top
  // hits. No answer is written or read.
  SQLite::Statement plain(db, "SELECT f.rowid, bm25(knowledge_document_blocks_fts),"
                              " CASE WHEN f.rowid IN (SELECT value FROM json_each(?4))"
                              " THEN snippet(knowledge_document_blocks_fts, 3, '', '', '...', 32) END, b.block_id,"
                              " b.document_id, b.relative_path, b.title, b.block_index, b.line_start, b.line_end"
                              " FROM knowledge_document_blocks_fts f JOIN knowledge_document_blocks b"
                              " ON b.rowid = f.rowid"
                              " WHERE knowledge_document_blocks_fts MATCH ?1 AND f.rowid BETWEEN ?2 AND ?3"
                              " ORDER BY bm25(knowledge_document_blocks_fts)");
  struct PlainHit {
    std::int64_t rowid;
    double rank;
    std::string snippet, block_id, document_id, path, title;
    std::int64_t block_index, line_start, line_end;
  };
  auto plain_search = [&] {
    plain.reset();
    plain.bind(1, expression);
    plain.bind(2, range->first);
    plain.bind(3, range->second);
    plain.bind(4, wanted_of["lexical"].rowids);
    std::vector<PlainHit> hits;
    hits.reserve(20);
    while (plain.executeStep()) {
      if (plain.getColumn(2).isNull()) continue;
      hits.push_back(PlainHit{plain.getColumn(0).getInt64(), plain.getColumn(1).getDouble(),
                              plain.getColumn(2).getString(), plain.getColumn(3).getString(),
                              plain.getColumn(4).getString(), plain.getColumn(5).getString(),
                              plain.getColumn(6).getString(), plain.getColumn(7).getInt64(),
                              plain.getColumn(8).getInt64(), plain.getColumn(9).getInt64()});
    }
    plain.reset();
    return hits;
  };
  {
    // The plain peer's hits are the channel's lexical hits, checked before anything is
    // timed.
    const auto hits = plain_search();
    std::size_t shared = 0;
    for (const auto rowid : wanted_of["lexical"].rowids_in_order) {
      shared += std::any_of(hits.begin(), hits.end(), [&](const PlainHit& hit) { return hit.rowid == rowid; });
    }
    if (shared != hits.size() || shared != wanted_of["lexical"].rowids_in_order.size()) {
      std::fprintf(stderr, "the plain peer's %zu hits hold %zu of the channel's %zu lexical hits\n", hits.size(),
                   shared, wanted_of["lexical"].rowids_in_order.size());
      return 1;
    }
    std::printf("the plain peer's %zu hits are the channel's lexical hits\n", hits.size());
  }
  std::vector<double> plain_ms;
  std::vector<double> bare_ms, bare_hybrid_ms;
  // Per mode: the peer's read, its writing of the answer and the reading of it back.
  std::vector<double> peer_parts[2][3];
  std::size_t bare_rows = 0;
  for (int round = 0; round < kQueryRounds; ++round) {
    for (auto& figures : programs) {
      auto started = Clock::now();
      Json lexical = figures.program->invoke("knowledge:grep", Json{{"sourceId", figures.source_id}, {"query", kQuery},
                                                                    {"limit", 20}, {"retrievalMode", "lexical"}});
      figures.lexical_ms.push_back(ms(Clock::now() - started));
      figures.lexical_parse_ms.push_back(figures.program->last_parse_ms());
      {
        const auto times = figures.program->last_search_times();
        figures.lexical_program_ms.push_back(times.total_ms);
        figures.lexical_answer_ms.push_back(figures.program->last_answer_ms());
        figures.lexical_engine_ms.push_back(times.engine_ms);
      }
      figures.lexical_hits = lexical["ok"]["hits"].size();

      started = Clock::now();
      Json hybrid = figures.program->invoke("knowledge:grep", Json{{"sourceId", figures.source_id}, {"query", kQuery},
                                                                   {"limit", 20}, {"retrievalMode", "hybrid"}});
      figures.hybrid_ms.push_back(ms(Clock::now() - started));
      figures.hybrid_parse_ms.push_back(figures.program->last_parse_ms());
      {
        const auto times = figures.program->last_search_times();
        figures.hybrid_program_ms.push_back(times.total_ms);
        figures.hybrid_answer_ms.push_back(figures.program->last_answer_ms());
        figures.hybrid_engine_ms.push_back(times.engine_ms);
      }
      figures.hybrid_hits = hybrid["ok"]["hits"].size();
    }

    {
      const auto started = Clock::now();
      const auto hits = plain_search();
      plain_ms.push_back(ms(Clock::now() - started));
      if (hits.empty()) std::abort();
    }

    // The lexical and the hybrid answers, one round each.
    for (const char* mode : {"lexical", "hybrid"}) {
      const bool lexical = mode == std::string("lexical");
      PeerTimes times;
      const auto started = Clock::now();
      bare_rows = peer_search(wanted_of[mode], &times).first["hits"].size();
      (lexical ? bare_ms : bare_hybrid_ms).push_back(ms(Clock::now() - started));
      auto& parts = lexical ? peer_parts[0] : peer_parts[1];
      parts[0].push_back(times.read_ms);
      parts[1].push_back(times.write_ms);
      parts[2].push_back(times.parse_ms);
    }
  }

  const double bare_load = median(bare_load_ms);
  // Each round's channel time over the peer's of the same round: min / median / max.
  auto ratios = [](const std::vector<double>& channel, const std::vector<double>& peer) {
    std::vector<double> out;
    for (std::size_t i = 0; i < channel.size() && i < peer.size(); ++i) out.push_back(channel[i] / peer[i]);
    std::sort(out.begin(), out.end());
    return out;
  };
  std::printf("documents %d, query rounds %d, build rounds %d, alternated\n", kDocuments, kQueryRounds, kBuildRounds);
  std::printf("peer FTS5 MATCH lexical hits %8.3f ms  rows %zu  (read %.3f, write %.3f, parse %.3f ms)\n",
              median(bare_ms), bare_rows, median(peer_parts[0][0]), median(peer_parts[0][1]), median(peer_parts[0][2]));
  std::printf("peer FTS5 MATCH hybrid hits  %8.3f ms  (read %.3f, write %.3f, parse %.3f ms)\n", median(bare_hybrid_ms),
              median(peer_parts[1][0]), median(peer_parts[1][1]), median(peer_parts[1][2]));
  std::printf("plain peer FTS5 MATCH + bm25 + snippet, best 20 %8.3f ms\n", median(plain_ms));
  if (!bare_load_ms.empty()) std::printf("bare FTS5 load               %8.1f ms\n", bare_load);
  for (const auto& figures : programs) {
    const char* label = figures.label.c_str();
    for (const auto& [name, times, peer, hits, parse] :
         {std::tuple{"lexical", &figures.lexical_ms, &bare_ms, figures.lexical_hits, &figures.lexical_parse_ms},
          std::tuple{"hybrid ", &figures.hybrid_ms, &bare_hybrid_ms, figures.hybrid_hits, &figures.hybrid_parse_ms}}) {
      const auto r = ratios(*times, *peer);
      std::printf("%-7s grep %s (channel) %8.3f ms  %5.2fx / %5.2fx / %5.2fx the peer (min / median / max)  hits %zu"
                  "  (of it parsing the answer line %.3f ms)\n",
                  label, name, median(*times), r.empty() ? 0 : r.front(), median(r), r.empty() ? 0 : r.back(), hits,
                  median(*parse));
    }
    for (const auto& [name, times] : {std::pair{"lexical", &figures.lexical_ms}, std::pair{"hybrid ", &figures.hybrid_ms}}) {
      const auto r = ratios(*times, plain_ms);
      std::vector<double> beyond;
      for (std::size_t i = 0; i < times->size() && i < plain_ms.size(); ++i) beyond.push_back((*times)[i] - plain_ms[i]);
      std::sort(beyond.begin(), beyond.end());
      std::printf("%-7s grep %s %5.2fx / %5.2fx / %5.2fx the plain peer; beyond it %.3f / %.3f / %.3f ms\n", label, name,
                  r.empty() ? 0 : r.front(), median(r), r.empty() ? 0 : r.back(), beyond.empty() ? 0 : beyond.front(),
                  median(beyond), beyond.empty() ? 0 : beyond.back());
    }
    // The channel's time beyond its engine calls, as the program counts them: each round's
    // time until its answer line arrived less the engines' part of it (the reader's parse of
    // the line is not the program's).
    for (const auto& [name, times, program_ms, engine_ms] :
         {std::tuple{"lexical", &figures.lexical_answer_ms, &figures.lexical_program_ms, &figures.lexical_engine_ms},
          std::tuple{"hybrid ", &figures.hybrid_answer_ms, &figures.hybrid_program_ms, &figures.hybrid_engine_ms}}) {
      std::vector<double> own;
      for (std::size_t i = 0; i < times->size() && i < engine_ms->size(); ++i) own.push_back((*times)[i] - (*engine_ms)[i]);
      std::sort(own.begin(), own.end());
      std::printf("%-7s grep %s to the answer line %.3f ms, in the program %.3f ms, its engines %.3f ms; own beyond the engines"
                  " %.3f / %.3f / %.3f ms\n",
                  label, name, median(*times), median(*program_ms), median(*engine_ms), own.empty() ? 0 : own.front(),
                  median(own), own.empty() ? 0 : own.back());
    }
    if (!figures.build_ms.empty()) {
      std::printf("%-7s build (channel)        %8.1f ms  %5.2fx bare load\n", label, median(figures.build_ms),
                  median(figures.build_ms) / bare_load);
    }
  }
  for (auto& figures : programs) figures.program.reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
