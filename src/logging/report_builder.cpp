/*
 * Builds the zip bundle of a diagnostic report and creates pending reports around it. For a
 * bundle, log slices are cut from the host and renderer sinks by time window, the other parts are
 * gathered as JSON, and each passes through redaction before it reaches the archive writer; the
 * constant manifest goes in as it stands. The writer holds entry bytes until the archive is
 * closed, so the bundle is complete only after a successful close. Creating a report builds the
 * bundle first and persists the record afterwards, since the stored record carries the bundle's
 * file name.
 */
#include "logging/report_builder.h"

#include <algorithm>
#include <list>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "base/clock.h"
#include "base/clock.h"
#include "logging/file_io.h"
#include "logging/file_sink.h"
#include "logging/redaction.h"
#include "logging/upload_queue.h"

namespace vantor::logging::report_builder {

namespace fs = std::filesystem;

namespace {

// The two limits are independent: this one counts log lines in the fallback slice, the next counts
// records in each trace list.
constexpr std::size_t kFallbackLines = 200;
constexpr std::size_t kTraceLimit = 200;

// Reads exactly `count` digits and moves `pos` past them only on success. On failure `pos` stays
// put, but `out` may already hold a partial number, so callers must not use it then. With "05-"
// and a count of 2 it yields 5 and leaves `pos` at the dash.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Accepts one character out of `allowed`, which is a set and not a sequence: "Tt " takes any one
// of the three as the date-time separator. `pos` moves only on a match, so a caller can try
// another form at the same place.
bool expect_char(std::string_view text, std::size_t& pos, std::string_view allowed) {
  if (pos >= text.size() || allowed.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// RFC 3339 date-time with an offset ("2024-05-01T10:00:00.5+08:00", "…Z").
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch, so the six numbers, declared without values, are read
  // further down only when each has been set.
  if (!read_digits(text, pos, 4, year) || !expect_char(text, pos, "-") ||
      !read_digits(text, pos, 2, month) || !expect_char(text, pos, "-") ||
      !read_digits(text, pos, 2, day) || !expect_char(text, pos, "Tt ") ||
      !read_digits(text, pos, 2, hour) || !expect_char(text, pos, ":") ||
      !read_digits(text, pos, 2, minute) || !expect_char(text, pos, ":") ||
      !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the third are consumed but dropped, so .1239 gives 123 milliseconds without
      // rounding.
      if (digits < 3) millis = millis * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Pads short fractions to milliseconds: .5 has one digit, so 5 is multiplied by ten twice and
    // becomes 500.
    for (std::size_t i = digits; i < 3; ++i) millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (expect_char(text, pos, "Zz")) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offset_hour, offset_minute;
    if (!read_digits(text, pos, 2, offset_hour) || !expect_char(text, pos, ":") ||
        !read_digits(text, pos, 2, offset_minute) || offset_hour > 23 || offset_minute > 59) {
      return std::nullopt;
    }
    offset_minutes = sign * (offset_hour * 60 + offset_minute);
  } else {
    return std::nullopt;
  }
  // Trailing text makes the whole timestamp invalid, even after a well-formed offset.
  if (pos != text.size()) return std::nullopt;
  date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  // The digit reader checks only the shape, so ranges are checked here: 2023-02-29 fails in
  // `ok()`. Second 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // The offset is subtracted to reach UTC. For 2024-05-01T10:00:00.5+08:00, days is 19844 and the
  // time of day 36000 - 28800 = 7200 seconds, giving 1714528800 seconds and, with the fraction,
  // 1714528800500 ms.
  std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

// Epoch milliseconds from a record's "ts": decimal milliseconds, or RFC 3339 text.
std::optional<std::int64_t> parse_ts(const std::string& text) {
  // Eighteen digits always fit a signed 64-bit integer, so `stoll` cannot throw for range; the
  // empty check matters because `all_of` is true for empty text. Longer digit runs go to the date
  // parser, which refuses them for want of a dash.
  if (!text.empty() && text.size() <= 18 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::stoll(text);
  }
  return parse_rfc3339_ms(text);
}

// The views point into `text`, which must outlive them. A final line feed adds no empty last line,
// but empty lines in between are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// Walks from the back and copies at most `kTraceLimit` entries: of 250 entries, the 250th comes
// first and the 51st last. Anything but an array gives an empty array.
Json last_entries_reversed(const Json& list) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  std::size_t taken = 0;
  for (auto it = list.rbegin(); it != list.rend() && taken < kTraceLimit; ++it, ++taken) {
    out.push_back(*it);
  }
  return out;
}

// A zip archive being written. libzip reads entry bytes at close, so they are kept here
// until then.
class BundleWriter {
 public:
  static Result<BundleWriter> open(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      // The message belongs to `error`, so it is copied before `zip_error_fini` releases it.
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return fail(text);
    }
    return BundleWriter(archive);
  }
  // Nulling the source's handle keeps its destructor from closing the archive that has moved here.
  // Moving the list keeps its nodes, so pointers libzip holds into the buffers stay valid.
  BundleWriter(BundleWriter&& other) noexcept
      : archive_(std::exchange(other.archive_, nullptr)), buffers_(std::move(other.buffers_)) {}
  // Runs before the members are destroyed, so the buffers still exist while libzip writes. The
  // result is dropped here; a caller who needs to know of a failure must call `close` itself.
  ~BundleWriter() { (void)close(); }

  Result<void> add(const char* name, std::string bytes) {
    // A list never relocates its elements, unlike a vector that grows, so the pointer given to
    // libzip below stays good as more entries are added. The 0 passed for the source tells libzip
    // not to free the bytes.
    buffers_.push_back(std::move(bytes));
    const std::string& kept = buffers_.back();
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (!source) return fail(zip_strerror(archive_));
    zip_int64_t index = zip_file_add(archive_, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds; until then it must be freed
      // here.
      zip_source_free(source);
      return fail(zip_strerror(archive_));
    }
    auto entry = static_cast<zip_uint64_t>(index);
    // Deflate at the default level; every entry dated 1980-01-01 00:00:00.
    if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, entry, 0, (1 << 5) | 1, 0) != 0) {
      return fail(zip_strerror(archive_));
    }
    return {};
  }

  // Writes the archive with the entries added so far.
  Result<void> close() {
    if (!archive_) return {};
    // Clearing the member first makes a second call a no-op, so the destructor does nothing after
    // an explicit close.
    zip_t* archive = std::exchange(archive_, nullptr);
    if (zip_close(archive) != 0) {
      // A failed `zip_close` leaves the handle open: its error text is copied first, then the
      // handle is discarded.
      std::string text = zip_strerror(archive);
      zip_discard(archive);
      return fail(text);
    }
    return {};
  }

 private:
  explicit BundleWriter(zip_t* archive) : archive_(archive) {}
  zip_t* archive_;
  std::list<std::string> buffers_;
};

}  // namespace

std::uint64_t log_budget(bool include_advanced_context, const config::LoggingConfig& config) {
  std::uint64_t reserve = include_advanced_context ? 524288 : 262144;
  std::uint64_t target = config.report_upload_target_bytes;
  // Guards the unsigned subtraction, which would wrap when the target is below the reserve.
  std::uint64_t left = target > reserve ? target - reserve : 0;
  // Halved because the host and renderer slices each get this budget. A target of 1000000 without
  // advanced context leaves 737856, so 368928 each. The floor of 16384 applies before the cap, so
  // a smaller `bundle_log_max_chars` still wins.
  return std::min(std::max<std::uint64_t>(left / 2, 16384), config.bundle_log_max_chars);
}

std::string log_slice(const fs::path& root, std::string_view stem, const config::LoggingConfig& config) {
  auto text = file_io::read_file(file_sink::current_sink_path(root, stem));
  if (!text) return "";
  // Clamped at zero, as is the age below; a record stamped in the future then has age 0 and counts
  // as recent. The window is at least one minute, even when the setting is 0.
  std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
  std::int64_t window =
      static_cast<std::int64_t>(std::max<std::uint64_t>(config.host_log_window_minutes, 1) * 60000);

  auto lines = split_lines(*text);
  std::vector<std::string_view> chosen;
  for (std::string_view line : lines) {
    auto parsed = parse_json(line);
    // Lines that are not JSON objects, or lack a readable text "ts", cannot be placed in time and
    // are passed over. They can still appear through the fallback, which takes lines unparsed.
    if (!parsed || !parsed->is_object()) continue;
    auto ts = parsed->find("ts");
    if (ts == parsed->end() || !ts->is_string()) continue;
    auto millis = parse_ts(ts->get_ref<const std::string&>());
    if (!millis) continue;
    std::int64_t age = std::max<std::int64_t>(now - *millis, 0);
    if (age <= window) chosen.push_back(line);
  }
  if (chosen.empty()) {
    // With 250 lines, `first` is 50 and the last 200 remain; with 200 or fewer, all of them do.
    std::size_t first = lines.size() > kFallbackLines ? lines.size() - kFallbackLines : 0;
    chosen.assign(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  }
  std::string joined;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i) joined.push_back('\n');
    joined.append(chosen[i]);
  }
  return joined;
}

Json build_advanced_context(const Json& store_trace_lists) {
  // Null is kept for input that is not an object; an object lacking one of the lists yields an
  // empty array for that trace instead.
  if (!store_trace_lists.is_object()) return nullptr;
  auto list = [&](const char* key) {
    auto it = store_trace_lists.find(key);
    return it == store_trace_lists.end() ? Json::array() : last_entries_reversed(*it);
  };
  return Json{{"sessionTrace", list("sessionTranscriptRecords")},
              {"taskTrace", list("runtimeTaskTraces")}};
}

// The list is constant and is not derived from what redaction removed in a given bundle.
Json redaction_manifest() {
  return Json{{"policies",
               {"authorization_removed", "api_key_removed", "cookie_removed", "path_redacted",
                "raw_body_truncated"}},
              {"version", 1}};
}

Result<fs::path> build_report_bundle(const fs::path& root, const AppStateAccess& app,
                                     const config::LoggingConfig& config,
                                     const event::DiagnosticReportRecord& report) {
  // The folders must exist before the archive is opened, as libzip does not create them.
  if (auto made = upload_queue::ensure_report_dirs(root); !made) return fail(made.error());
  fs::path path = upload_queue::reports_root(root) / "export" /
                  fmt::format("{}.zip", upload_queue::report_file_stem(report.id));
  auto writer = BundleWriter::open(path);
  if (!writer) return fail(writer.error());

  Json summary;
  // Without a callback the summary stays null and its entry is still written; a callback that
  // fails ends the build.
  if (app.runtime_diagnostics_summary) {
    auto built = app.runtime_diagnostics_summary();
    if (!built) return fail(built.error());
    summary = std::move(*built);
  }
  const std::size_t budget = log_budget(report.include_advanced_context, config);
  const std::size_t field_limit = config.upload_field_max_chars;

  Json report_file = {{"hostLogWindowMinutes", config.host_log_window_minutes},
                      {"report", event::to_value_json(report)},
                      {"targetUploadBytes", config.report_upload_target_bytes}};
  report_file = redaction::redact_json_for_upload(std::move(report_file), field_limit);
  std::string host = redaction::redact_text_local(log_slice(root, "host", config), budget);
  std::string renderer = redaction::redact_text_local(log_slice(root, "renderer", config), budget);

  // On a failure the archive keeps the entries written so far (the writer closes it).
  auto add = [&](const char* name, std::string bytes) { return writer->add(name, std::move(bytes)); };
  if (auto added = add("report.json", dump_pretty(report_file)); !added) return fail(added.error());
  if (auto added = add("host.ndjson", std::move(host)); !added) return fail(added.error());
  if (auto added = add("renderer.ndjson", std::move(renderer)); !added) return fail(added.error());
  if (auto added = add("runtime-summary.json",
                       dump_pretty(redaction::redact_json_for_upload(std::move(summary), field_limit)));
      !added) {
    return fail(added.error());
  }
  if (report.include_advanced_context) {
    // A missing callback gives null lists, hence a null context, but the entry is written all the
    // same because the report asked for it.
    Json lists = app.store_trace_lists ? app.store_trace_lists() : Json();
    Json context = redaction::redact_json_for_upload(build_advanced_context(lists), field_limit);
    if (auto added = add("advanced-context.json", dump_pretty(context)); !added) {
      return fail(added.error());
    }
  }
  if (auto added = add("redaction-manifest.json", dump_pretty(redaction_manifest())); !added) {
    return fail(added.error());
  }
  // Closed explicitly because the entries reach the disk here, and only this call can report that
  // the write failed.
  if (auto closed = writer->close(); !closed) return fail(closed.error());
  return path;
}

Result<event::DiagnosticReportRecord> create_pending_report(const fs::path& root,
                                                            const AppStateAccess& app,
                                                            const config::LoggingConfig& config,
                                                            std::string trigger, std::string summary,
                                                            bool include_advanced_context,
                                                            Json metadata) {
  event::DiagnosticReportRecord report;
  report.id = fmt::format("diagnostic-report-{}", upload_queue::next_report_millis());
  report.trigger = std::move(trigger);
  report.summary = std::move(summary);
  report.status = "pending";
  report.created_at = now_iso();
  report.updated_at = now_iso();
  report.include_advanced_context = include_advanced_context;
  if (metadata.is_object()) {
    // Must run before `metadata` is moved into the report below, since the iterator refers to it.
    auto error = metadata.find("error");
    if (error != metadata.end() && error->is_string()) report.last_error = error->get<std::string>();
  }
  report.metadata = std::move(metadata);

  auto bundle = build_report_bundle(root, app, config, report);
  if (!bundle) return fail(bundle.error());
  // The bundle was built from `report` before its file name was known, so report.json inside the
  // zip has no bundleFileName; only the persisted and returned copy carries it.
  event::DiagnosticReportRecord stored = report;
  if (bundle->has_filename()) stored.bundle_file_name = bundle->filename().string();
  if (auto persisted = upload_queue::persist_report(root, "pending", stored); !persisted) {
    return fail(persisted.error());
  }
  return stored;
}

}  // namespace vantor::logging::report_builder
