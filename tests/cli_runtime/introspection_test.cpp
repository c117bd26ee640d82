/*
 * Builds manifests from the help text of small shell scripts and checks the commands, excerpt and
 * JSON support read from it. A script is written into a temporary home, a tool record points at
 * it, and the manifest builder runs it; an empty result means that no help could be had. The
 * section parser is also called directly on strings, which covers its line rules without starting
 * a process. Each test that runs scripts has its own home, so the tests do not depend on each
 * other.
 */
#include "cli_runtime/introspection.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace vantor::cli_runtime::introspection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using types::CliManifestCommand;

// An executable script at `folder/name` that prints `help` (a file beside it, so any
// text survives) for the arguments matched by `pattern`, to the chosen stream. Probes
// run confined with the file system read-only, so the script cannot note its calls;
// which probe answered shows in what the manifest holds.
fs::path introspection_tool(const fs::path& folder, const std::string& name, const std::string& pattern,
                            const std::string& help, bool to_stderr = false, int status = 0) {
  fs::create_directories(folder);
  const fs::path text = folder / (name + ".txt");
  std::ofstream(text) << help;
  const fs::path path = folder / name;
  // The temporary stream closes at the end of the statement, which matters because Linux refuses
  // to execute a file that is still open for writing. "$*" joins all arguments, so the pattern
  // "--help" matches only a call with exactly that argument; other calls print nothing and exit
  // with 0. The pattern goes in unescaped, so a caller can add whole branches through it.
  std::ofstream(path) << "#!/bin/sh\n"
                      << "case \"$*\" in\n" << pattern << ") cat '" << text.string() << "'"
                      << (to_stderr ? " >&2" : "") << "; exit " << status << " ;;\nesac\n";
  // Without the execute permission the probes could not start the script at all.
  fs::permissions(path, fs::perms(0755));
  return path;
}

// Ready health and a resolved path are both needed before a tool is run; the tests take them away
// one at a time. The version stays unset unless a test fills it in.
types::CliToolRecord introspection_record(const fs::path& program, std::string id = "cli-tool-demo") {
  types::CliToolRecord tool;
  tool.id = std::move(id);
  tool.name = "demo";
  tool.resolved_path = program.string();
  tool.health = types::CliToolHealth::ready;
  return tool;
}

// Keeps order and duplicates, so a comparison with the result checks both.
std::vector<std::string> introspection_names(const std::vector<CliManifestCommand>& commands) {
  std::vector<std::string> names;
  for (const auto& command : commands) names.push_back(command.name);
  return names;
}

// The empty lines, the indents and the blanks after "local server" must all be gone from the
// excerpt and the summaries.
constexpr const char* kDemoHelp =
    "Usage: demo [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  build    Compile the project\n"
    "  serve    Run a local server   \n"
    "\n"
    "Options:\n"
    "  --json    Print JSON\n";

TEST(CliHelpManifest, ACommandsSectionBecomesTheManifest) {
  testing::TempHome home;
  const fs::path tool = introspection_tool(home.root() / "bin", "demo", "--help", kDemoHelp);
  auto record = introspection_record(tool);
  // The script answers nothing but --help, so the version and the version flag expected below come
  // from this field, not from the script.
  record.version = "demo 1.2";
  const auto manifest = build_cli_tool_manifest(record, {});
  ASSERT_TRUE(manifest);
  // The manifest id takes the tool id without its "cli-tool-" prefix: "cli-tool-demo" becomes
  // "cli-manifest-demo".
  EXPECT_EQ(manifest->id, "cli-manifest-demo");
  EXPECT_EQ(manifest->tool_id, "cli-tool-demo");
  EXPECT_EQ(manifest->tool_name, "demo");
  EXPECT_EQ(manifest->version, "demo 1.2");
  EXPECT_TRUE(manifest->supports_version_flag);
  EXPECT_TRUE(manifest->supports_json_output);
  // JSON is preferred because the help mentions --json; the tool without such words in the next
  // test gets the text parser.
  EXPECT_EQ(manifest->preferred_parser, types::CliOutputParser::json);
  ASSERT_EQ(manifest->commands.size(), 2u);
  EXPECT_EQ(manifest->commands[0].name, "build");
  EXPECT_EQ(manifest->commands[0].summary, "Compile the project");
  EXPECT_EQ(manifest->commands[1].summary, "Run a local server");
  EXPECT_GT(manifest->generated_at, 0);
  // Lines are trimmed, empty ones dropped, and the rest joined without a closing line break.
  EXPECT_EQ(manifest->help_excerpt,
            "Usage: demo [OPTIONS] <COMMAND>\nCommands:\nbuild    Compile the project\nserve    Run a local server\n"
            "Options:\n--json    Print JSON");

  // Ids without the tool prefix are used whole; an empty version still counts.
  record.id = "demo";
  record.version = "";
  const auto plain = build_cli_tool_manifest(record, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->id, "cli-manifest-demo");
  EXPECT_TRUE(plain->supports_version_flag);
  // Whether a version is present decides the flag, not its text: the empty string above gave true,
  // an unset one gives false.
  record.version.reset();
  EXPECT_FALSE(build_cli_tool_manifest(record, {})->supports_version_flag);
}

TEST(CliHelpManifest, HelpComesFromTheFirstProbeThatPrintsAnything) {
  testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  // Usage on the error output with a failing status still is the help.
  const fs::path failing = introspection_tool(bin, "failing", "--help", "usage: failing [-x]\n", true, 1);
  const auto from_error = build_cli_tool_manifest(introspection_record(failing), {});
  ASSERT_TRUE(from_error);
  EXPECT_EQ(from_error->help_excerpt, "usage: failing [-x]");
  EXPECT_TRUE(from_error->commands.empty());
  EXPECT_FALSE(from_error->supports_json_output);
  EXPECT_EQ(from_error->preferred_parser, types::CliOutputParser::text);

  // Answers to -h alone, so a manifest appears only if probing goes on after a probe that printed
  // nothing.
  const fs::path third = introspection_tool(bin, "third", "-h", "third help\n");
  ASSERT_TRUE(build_cli_tool_manifest(introspection_record(third), {}));

  // Exits with 0 but prints nothing for the probes; a good status without text is not help.
  const fs::path silent = introspection_tool(bin, "silent", "never", "x");
  EXPECT_FALSE(build_cli_tool_manifest(introspection_record(silent), {}));

  // A probe that hangs is cut short and counts as silent.
  const fs::path hangs = introspection_tool(bin, "hangs", "--help) sleep 30 ;; help", "late help\n");
  // The pattern above expands to two branches, "--help) sleep 30" and "help) cat ...", so the
  // first hangs while the second answers at once.
  const auto started = std::chrono::steady_clock::now();
  const auto late = build_cli_tool_manifest(introspection_record(hangs), {}, 1500ms);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->help_excerpt, "late help");
  // Ten seconds leaves room for a slow machine and is still far below the 30 seconds that waiting
  // out the sleep would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  EXPECT_FALSE(build_cli_tool_manifest(introspection_record(bin / "absent"), {}));
}

TEST(CliHelpManifest, ToolsThatAreNotReadyAreNeverRun) {
  testing::TempHome home;
  // This script would answer --help properly, so each missing manifest below is due to the record
  // and not to the tool.
  const fs::path tool = introspection_tool(home.root() / "bin", "demo", "--help", kDemoHelp);
  for (const auto health : {types::CliToolHealth::missing, types::CliToolHealth::broken, types::CliToolHealth::unknown}) {
    auto record = introspection_record(tool);
    record.health = health;
    EXPECT_FALSE(build_cli_tool_manifest(record, {})) << types::as_str(health);
  }
  // An unset path and one made only of blanks are treated alike.
  for (const std::optional<std::string>& path : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    auto record = introspection_record(tool);
    record.resolved_path = path;
    EXPECT_FALSE(build_cli_tool_manifest(record, {}));
  }
  // The stored path is run as it is: a trailing blank names another file.
  auto blank_kept = introspection_record(tool);
  *blank_kept.resolved_path += " ";
  EXPECT_FALSE(build_cli_tool_manifest(blank_kept, {}));
}

TEST(CliHelpCommands, OnlyTheFirstSectionIsReadLineByLine) {
  struct Case {
    std::string name;
    std::string help;
    std::vector<std::string> commands;
  };
  // A line counts as a command when its indent is small (four blanks pass, six do not), its name
  // has at least two characters and no leading dash, and a wide gap follows (two blanks pass, one
  // does not). A line that fails is skipped and reading goes on: "init Start" is dropped while
  // "run   Go" after it is kept.
  const std::vector<Case> cases{
      {"mixed-case heading", "Available Commands:\n  init  Start\n", {"init"}},
      {"subcommands with tabs", "SUBCOMMANDS:\n\tpush\t\tSend\r\n\tpull\t\tFetch\r\n", {"push", "pull"}},
      {"no colon", "Commands\n  init  Start\n", {}},
      {"another word first", "Extra commands:\n  init  Start\n", {}},
      {"single blank", "Commands:\n  init Start\n  run   Go\n", {"run"}},
      {"six blanks of indent", "Commands:\n      deep  Too far\n    four  Fine\n", {"four"}},
      {"unindented line ends the list", "Commands:\n  a1  One\nSee the manual\n  b2  Two\n", {"a1"}},
      {"unindented line before any command", "Commands:\nSee below\n  a1  One\n", {"a1"}},
      {"wrapped summary", "Commands:\n  a1  One that wraps\n        onto a second line\n  b2  Two\n", {"a1", "b2"}},
      {"options and usage skipped", "Commands:\n  Options  x\n  USAGE  y\n  run  z\n", {"run"}},
      {"blank before any command", "Commands:\n\n  run  z\n\n  later  q\n", {"run"}},
      {"one-letter name", "Commands:\n  a  One\n  ab  Two\n", {"ab"}},
      {"name characters", "Commands:\n  db:migrate.all_now-x  Migrate\n  -x  No\n", {"db:migrate.all_now-x"}},
      {"second section ignored", "Commands:\n  a1  One\n\nSubcommands:\n  b2  Two\n", {"a1"}},
      {"duplicates kept", "Commands:\n  a1  One\n  a1  Again\n", {"a1", "a1"}},
      {"no-break spaces count", "Commands:\n  a1\xC2\xA0\xC2\xA0One\n", {"a1"}},
  };
  // An empty or unindented line ends the list only once a command was found. "See below" right
  // after the heading is passed over and a1 is still read, but "See the manual" after a1 stops the
  // reading before b2.
  for (const auto& item : cases) {
    EXPECT_EQ(introspection_names(parse_help_commands(item.help)), item.commands) << item.name;
  }

  // Thirty commands, cmd0 to cmd29, meet a limit of 24 that keeps the first ones, so the last one
  // left is cmd23.
  std::string thirty = "Commands:\n";
  for (int i = 0; i < 30; ++i) thirty += "  cmd" + std::to_string(i) + "  Summary " + std::to_string(i) + "\n";
  const auto capped = parse_help_commands(thirty);
  ASSERT_EQ(capped.size(), 24u);
  EXPECT_EQ(capped.back().name, "cmd23");

  testing::TempHome home;
  const auto manifest =
      build_cli_tool_manifest(introspection_record(introspection_tool(home.root(), "thirty", "--help", thirty)), {});
  ASSERT_TRUE(manifest);
  // The excerpt stops after 12 lines, as the next test shows, yet 24 commands are found here, so
  // they are read from the full help text.
  ASSERT_EQ(manifest->commands.size(), 24u);
  EXPECT_EQ(manifest->commands.front().summary, "Summary 0");
}

TEST(CliHelpManifest, ExcerptAndJsonWordsFollowTheWholeText) {
  testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "line " + std::to_string(i) + "\n\n";
  const auto lines = build_cli_tool_manifest(introspection_record(introspection_tool(bin, "forty", "--help", forty)), {});
  ASSERT_TRUE(lines);
  // Empty lines do not use up the line limit: of the 40 numbered lines, 0 to 11 remain, which
  // makes 12.
  EXPECT_EQ(lines->help_excerpt->substr(lines->help_excerpt->rfind('\n') + 1), "line 11");

  // A single line cannot reach the line limit, so this shows the separate limit on length: 1500
  // characters are cut to 1200.
  const std::string wide(1500, 'w');
  const auto cut = build_cli_tool_manifest(introspection_record(introspection_tool(bin, "wide", "--help", wide)), {});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->help_excerpt, std::string(1200, 'w'));

  // Case is ignored and the word needs a context: "output json" or "json output", a "--json"
  // prefix (which "--jsonl" has too), or blanks on both sides. A bare "json" or the "jsonl" in
  // running text is not enough.
  const std::vector<std::pair<std::string, bool>> words{
      {"Prints OUTPUT JSON when asked", true}, {"writes jsonl", false}, {"--jsonl", true},
      {"as json here", true},                  {"json", false},         {"Json Output", true},
  };
  // The number gives each help text its own script, w0 to w5, in the shared folder.
  int index = 0;
  for (const auto& [help, json] : words) {
    const auto manifest = build_cli_tool_manifest(
        introspection_record(introspection_tool(bin, "w" + std::to_string(index++), "--help", help)), {});
    ASSERT_TRUE(manifest) << help;
    EXPECT_EQ(manifest->supports_json_output, json) << help;
  }
}

}  // namespace
}  // namespace vantor::cli_runtime::introspection
