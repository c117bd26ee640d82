/*
 * Pins the exact text of a log line and the way loose settings values become a logging config. The
 * record tests fill a LogEventRecord by hand, write it with to_line and compare the result with a
 * literal or with dump_compact of to_json, so the two ways of writing a record can't drift apart.
 * The later tests feed small JSON values or texts to the vocabulary, settings and receipt readers
 * and check what is accepted and what falls back. No state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/config.h"
#include "logging/event.h"

namespace vantor::logging {
namespace {

using event::LogEventRecord;
using event::LogLevel;
using event::LogSource;

// The whole line is compared, so a new key, another order or a changed build value such as
// appVersion needs this literal edited too. Privacy is not set here: "local" is the record's
// default.
TEST(LogEventRecordJson, KeysInRecordOrderWithoutNullFieldsAndWithNullGitCommit) {
  LogEventRecord record;
  record.ts = "1700000000000";
  record.level = LogLevel::Warn;
  record.source = LogSource::Host;
  record.category = "workspace";
  record.event = "startup.x";
  record.message = "line one\nline two";
  record.build = event::build_metadata();
  EXPECT_EQ(event::to_line(record),
            R"({"ts":"1700000000000","level":"warn","source":"host","category":"workspace",)"
            R"("event":"startup.x","message":"line one\nline two","build":{"appVersion":"2.2.0",)"
            R"("platform":"macos","channel":"release","buildType":"webkitgtk","gitCommit":null},)"
            R"("privacy":"local"})");

  // Optional members land between message and build once set. A retryable of false is written, not
  // dropped like an absent one, and the keys in fields come out sorted: zeta is given first, alpha
  // is written first.
  record.http_status = 503;
  record.retryable = false;
  record.session_id = "s-1";
  record.fields = Json{{"zeta", 1}, {"alpha", Json{{"b", 2}, {"a", 1}}}};
  std::string line = event::to_line(record);
  EXPECT_NE(line.find(R"("message":"line one\nline two","sessionId":"s-1","httpStatus":503,)"
                      R"("retryable":false,"fields":{"alpha":{"a":1,"b":2},"zeta":1},"build")"),
            std::string::npos)
      << line;
}

// The file line is written directly; it must be the compact form of the record's JSON
// byte for byte, whatever its texts hold.
TEST(LogEventRecordJson, FileLineIsTheCompactJsonOfTheRecordForAnyText) {
  // The fifth text is not valid UTF-8: \xFF never occurs in it, and \xC3 opens a two-byte sequence
  // that the space after it can't finish. The empty text makes members that are set but empty,
  // which differ from absent ones.
  const std::string texts[] = {"plain words", "quote \" and back\\slash", "tab\tnew\nline\x01",
                               "日本語のテキスト", "bad \xFF\xC3 bytes", ""};
  for (const std::string& text : texts) {
    LogEventRecord record;
    record.ts = "1700000000000";
    record.level = LogLevel::Error;
    record.source = LogSource::UploadQueue;
    record.category = text;
    record.event = "e." + text;
    record.message = text;
    record.session_id = text;
    record.endpoint = "https://x/" + text;
    record.http_status = 503;
    record.retryable = false;
    record.fields = Json{{"z", text}, {"a", {{"n", 1.5}, {"list", {1, "two", nullptr}}}}};
    record.build = event::build_metadata();
    record.build.git_commit = text;
    EXPECT_EQ(event::to_line(record), dump_compact(event::to_json(record))) << text;
    // The second comparison takes the other side of each choice: no fields, no commit, retryable
    // true and the other privacy value.
    record.fields = nullptr;
    record.retryable = true;
    record.build.git_commit.reset();
    record.privacy = event::LogPrivacy::UploadRedacted;
    EXPECT_EQ(event::to_line(record), dump_compact(event::to_json(record))) << text;
  }
}

// Texts are read eight bytes at a time: a byte that needs escaping is found wherever it
// sits, in a whole word or in the bytes after the last one, and a plain text stays plain.
TEST(LogEventRecordJson, EveryByteThatNeedsEscapingIsFoundAtAnyPosition) {
  // The zero byte needs the counted constructor, since a plain "\0" literal would become an empty
  // string. Space, \x7f and ~ need no escape in JSON and guard against escaping too much.
  const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x01", "\x1f", "\n", "\xC3\xA9", "\xFF", " ", "\x7f", "~"};
  for (const std::string& special : specials) {
    // Nineteen bytes are two words of eight and three left over. Positions 7 and 8 sit on either
    // side of a word border, the two-byte \xC3\xA9 at 7 straddles it, and 19 appends after the
    // last letter.
    for (std::size_t at = 0; at <= 19; ++at) {
      std::string text(19, 'a');
      text.insert(at, special);
      LogEventRecord record;
      record.ts = "1";
      record.category = "c";
      record.event = "e";
      record.message = text;
      record.build = event::build_metadata();
      EXPECT_EQ(event::to_line(record), dump_compact(event::to_json(record))) << at << " " << special;
    }
  }
}

// Daemon shares the host file, and the upload queue has a hyphen in its file name but an
// underscore in the JSON. An unknown level becomes Info.
TEST(LogVocabulary, SourcesMapToTheirFileStems) {
  EXPECT_EQ(event::source_file_stem(LogSource::Daemon), "host");
  EXPECT_EQ(event::source_file_stem(LogSource::UploadQueue), "upload-queue");
  EXPECT_EQ(event::source_text(LogSource::UploadQueue), "upload_queue");
  EXPECT_EQ(event::level_from_renderer_text("WaRn"), LogLevel::Warn);
  EXPECT_EQ(event::level_from_renderer_text("fatal"), LogLevel::Info);
}

TEST(LoggingConfig, MaxFileMbFallsBackToTenForBadValues) {
  struct Case {
    Json value;
    std::uint64_t expected;
  };
  // Strings may have spaces around them or a leading plus. Zero, a fraction, a boolean and a
  // number too large for 64 bits give the default of 10, with no rounding or clamping.
  for (const auto& [value, expected] :
       {Case{" 25 ", 25}, Case{"+25", 25}, Case{"-5", 10}, Case{0, 10}, Case{2.5, 10},
        Case{true, 10}, Case{"", 10}, Case{"+", 10}, Case{"99999999999999999999999", 10},
        Case{40, 40}}) {
    Json settings{{"release_log_max_file_mb", value}};
    EXPECT_EQ(config::logging_config_from_settings(settings).max_file_mb, expected) << value;
  }
  // Here a negative number is clamped to 0 instead of counting as missing, and the largest 64-bit
  // value survives exactly, which a detour through double would not allow.
  EXPECT_EQ(config::settings_number(Json{{"k", -3}}, "k"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(config::settings_number(Json{{"k", "18446744073709551615"}}, "k"),
            std::optional<std::uint64_t>(UINT64_MAX));
}

TEST(LoggingConfig, EndpointIsTrimmedAndBlankMeansNone) {
  auto blank = config::logging_config_from_settings(Json{{"diagnostics_report_endpoint", "   "}});
  EXPECT_FALSE(blank.diagnostics_report_endpoint.has_value());
  auto set = config::logging_config_from_settings(
      Json{{"diagnostics_report_endpoint", " https://d.example/r "}});
  EXPECT_EQ(set.diagnostics_report_endpoint, std::optional<std::string>("https://d.example/r"));
  // A null settings value is accepted like an empty object and gives the defaults.
  auto defaults = config::logging_config_from_settings(Json());
  EXPECT_EQ(defaults.retention_days, 7u);
  EXPECT_EQ(defaults.max_file_mb, 10u);
}

TEST(RuntimeStateReceiptReader, RequiresAllThreeKeysWithTheirTypes) {
  EXPECT_TRUE(event::read_runtime_state_receipt(
      R"({"bootId":"boot-1","startedAt":"1","uncleanShutdown":true,"extra":1})"));
  // A repeated bootId is refused even though all three keys are present with the right types,
  // while the unknown key above is tolerated.
  for (std::string_view text :
       {R"({"bootId":"boot-1","startedAt":"1"})", R"({"bootId":"b","startedAt":1,"uncleanShutdown":true})",
        R"({"bootId":"b","bootId":"c","startedAt":"1","uncleanShutdown":true})", "not json"}) {
    EXPECT_FALSE(event::read_runtime_state_receipt(text)) << text;
  }
}

}  // namespace
}  // namespace vantor::logging
