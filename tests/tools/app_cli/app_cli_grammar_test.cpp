/*
 * Pins the text side of the command line: how a typed line becomes words, how words become
 * positionals and JSON-typed options, and what help answers for a namespace. The stages chain,
 * since the word list that the splitter returns is the shape the option parser takes, and the
 * parser's values follow the same typing rules that are checked on single texts. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/cli_args.h"

namespace vantor::tools::app_cli {
namespace {

using WordList = std::vector<std::string>;

TEST(AppCliGrammar, SplitsWordsWithQuotesAndEscapes) {
  struct Case {
    std::string line;
    WordList words;
  };
  // Quotes group and vanish, even in mid-word, and an empty quoted word is dropped instead of kept
  // as "". A backslash escapes a space, a quote or another backslash, but before `n` it stays, so
  // no newline is made. An unclosed quote runs to the end of the line.
  const Case cases[] = {
      {R"(knowledge search --query "海报 设计" --limit 5)", {"knowledge", "search", "--query", "海报 设计", "--limit", "5"}},
      {R"(a 'say "hi"' b)", {"a", "say \"hi\"", "b"}},
      {R"(a "" b)", {"a", "b"}},
      {R"(x --status "")", {"x", "--status"}},
      {R"(one\ word)", {"one word"}},
      {R"("a\nb" "q\"x" "back\\slash")", {"a\\nb", "q\"x", "back\\slash"}},
      {R"(pre"mid dle"post)", {"premid dlepost"}},
      {"tab\tand\u00a0nbsp\u3000ideographic", {"tab", "and", "nbsp", "ideographic"}},
      {R"(open "never closed)", {"open", "never closed"}},
      {"trailing\\", {"trailing\\"}},
      {"\"\"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_words(c.line), c.words) << c.line;
}

TEST(AppCliGrammar, ParsesOptionsAndTypesTheirValues) {
  // A word with a single dash can be a value: `--neg` takes -3, which leaves -4 with no option to
  // belong to, so it becomes a positional. `--eq=a=b` splits at the first equals sign only.
  auto parsed = parse_cli_args({"pos", "--limit=5", "--n", "5", "--empty=", "--eq=a=b", "--neg", "-3", "-4", "--twice",
                                "1", "--twice", "2", "--flag", "--also", "--upper", "TRUE", "--yes", "yes", "--zeros",
                                "007", "--dec", "2.50", "--exp", "1e3", "--inf", "inf", "--plus", "+12", "--last"});
  ASSERT_TRUE(parsed) << parsed.error();
  const CliArgs& args = *parsed;
  EXPECT_EQ(args.positionals, (WordList{"pos", "-4"}));
  EXPECT_EQ(args.options["limit"], Json(5));
  EXPECT_EQ(args.options["n"], Json(5));
  EXPECT_EQ(args.options["empty"], Json(""));
  EXPECT_EQ(args.options["eq"], Json("a=b"));
  EXPECT_EQ(args.options["neg"], Json(-3));
  // The last occurrence of a repeated option wins.
  EXPECT_EQ(args.options["twice"], Json(2));
  EXPECT_EQ(args.options["flag"], Json(true));
  EXPECT_EQ(args.options["also"], Json(true));
  EXPECT_EQ(args.options["upper"], Json(true));
  // Only true and false become booleans while parsing; "yes" stays text until `boolean` interprets
  // it.
  EXPECT_EQ(args.options["yes"], Json("yes"));
  EXPECT_EQ(args.options["inf"], Json("inf"));
  EXPECT_TRUE(args.options["exp"].is_number_float());
  EXPECT_EQ(args.options["last"], Json(true));
  // Text is rebuilt from the typed value, so the original spelling is lost: 007 was stored as 7.
  EXPECT_EQ(args.string({"zeros"}), "7");
  EXPECT_EQ(args.string({"dec"}), "2.5");
  EXPECT_EQ(args.string({"plus"}), "12");
  EXPECT_EQ(args.string({"yes"}), "yes");
  EXPECT_EQ(args.boolean({"yes"}), true);
  EXPECT_EQ(args.boolean({"missing", "upper"}), true);
  // Names are tried in order, and a value of the wrong kind is passed over: "a=b" is no integer,
  // so `n` answers 5.
  EXPECT_EQ(args.i64({"eq", "n"}), 5);
  EXPECT_EQ(args.i64({"dec"}), std::nullopt);
  EXPECT_EQ(args.i64({"missing"}), std::nullopt);

  auto empty = parse_cli_args({"a", "--", "b"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid empty option");
}

TEST(AppCliGrammar, OptionValuesKeepTextsThatAreNotNumbers) {
  EXPECT_EQ(parse_option_value("  False "), Json(false));
  EXPECT_EQ(parse_option_value("-0012"), Json(-12));
  // Twenty digits exceed the 64-bit integer range, so the value falls back to a double.
  EXPECT_EQ(parse_option_value("99999999999999999999"), Json(1e20));
  EXPECT_EQ(parse_option_value("nan"), Json("nan"));
  EXPECT_EQ(parse_option_value("+-1"), Json("+-1"));
  EXPECT_EQ(parse_option_value("0x10"), Json("0x10"));
  EXPECT_EQ(parse_option_value("1:1"), Json("1:1"));
  EXPECT_EQ(parse_option_value("  "), Json(""));
}

TEST(AppCliGrammar, HelpAnswersTheNamespaceLines) {
  const Json root = help_response(std::nullopt);
  EXPECT_EQ(root["namespace"], "root");
  EXPECT_EQ(root["commands"].size(), 20u);
  EXPECT_EQ(root["success"], true);
  EXPECT_EQ(root.dump().find("{\"commands\""), 0u);

  const Json subjects = help_response("subjects");
  EXPECT_EQ(subjects["namespace"], "subjects");
  ASSERT_EQ(subjects["commands"].size(), 7u);
  EXPECT_EQ(subjects["commands"][2], "assets search --query \"keyword\"");

  const Json cli = help_response("cli_runtime");
  EXPECT_EQ(cli, (Json{{"commands", {"help"}}, {"namespace", "cli_runtime"}, {"success", true}}));

  EXPECT_EQ(help_response("kestrix")["commands"].size(), 17u);
  EXPECT_EQ(help_response("runtime")["commands"].size(), 31u);
  EXPECT_EQ(help_response("skills")["commands"][8],
            "skills market-install --slug <slug>  # placeholder registration only; use cli_runtime.* to provision "
            "external tools");
}

}  // namespace
}  // namespace vantor::tools::app_cli
