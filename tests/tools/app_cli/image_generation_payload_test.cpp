/*
 * Checks how build_generation_payload merges parsed CLI arguments and a structured payload into
 * one JSON object for image and video generation. Payload members are kept, options override or
 * add to them, older key names fill newer keys that are missing, and aspect words are turned into
 * ratios. Input it cannot use is left out or kept as written, so the tests look for absent or
 * unchanged keys and not for errors. The function needs neither session nor channel, hence no
 * fixture.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/generation_payload.h"

namespace vantor::tools::app_cli {
namespace {

// After a failed parse the failure is recorded and empty arguments are returned, so the test goes
// on without reading an absent value.
CliArgs generation_args_from(const std::vector<std::string>& words) {
  auto parsed = parse_cli_args(words);
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(CliArgs{});
}

TEST(GenerationPayloadBuilder, StructuredPayloadKeepsItsMembersAndGainsARatio) {
  // "aspectRatio" is derived from "ratio", which stays beside it. A payload prompt keeps its
  // blanks.
  const Json built = build_generation_payload(CliArgs{}, Json{{"prompt", " cat "}, {"ratio", "竖版"}, {"extra", {1}}});
  EXPECT_EQ(built, (Json{{"prompt", " cat "}, {"ratio", "竖版"}, {"extra", {1}}, {"aspectRatio", "3:4"}}));
  // A payload that is no object adds nothing, but options still apply, as the text payload with
  // --title shows.
  EXPECT_EQ(build_generation_payload(CliArgs{}, Json::array({1})), Json::object());
  EXPECT_EQ(build_generation_payload(generation_args_from({"--title", "T"}), Json("text")), (Json{{"title", "T"}}));
}

TEST(GenerationPayloadBuilder, AspectWordsBecomeRatiosOrStayAsWritten) {
  struct Case {
    Json written;
    Json stored;
  };
  // Words are matched after trimming and without case, and also inside a longer text, as in the
  // Chinese rows. What is not recognized stays exactly as written: "16x9" is not turned into a
  // ratio, " 2:3 " keeps its blanks, and numbers and objects pass through. The "9..." literal is
  // split in two because a hex escape takes in every hex digit after it, so the 16 would otherwise
  // become part of \x9A.
  for (const auto& [written, stored] : {
           Case{" Wide Screen ", "16:9"},
           Case{"9\xEF\xBC\x9A" "16", "9:16"},
           Case{"SQUARE", "1:1"},
           Case{"Portrait", "3:4"},
           Case{"reels", "9:16"},
           Case{"landscape", "4:3"},
           Case{"做一张小红书封面", "3:4"},
           Case{"方图", "1:1"},
           Case{"横版海报", "4:3"},
           Case{"16x9", "16x9"},
           Case{"16×9", "16×9"},
           Case{"16*9", "16*9"},
           Case{" 2:3 ", " 2:3 "},
           Case{"   ", "   "},
           Case{Json(169), Json(169)},
           Case{Json{{"w", 16}}, Json{{"w", 16}}},
       }) {
    SCOPED_TRACE(written.dump());
    EXPECT_EQ(build_generation_payload(CliArgs{}, Json{{"aspectRatio", written}})["aspectRatio"], stored);
  }
  // The option replaces the payload's "1:1" and passes through the same word table, so "story" is
  // stored as "9:16".
  EXPECT_EQ(build_generation_payload(generation_args_from({"--aspect-ratio", "story"}), Json{{"aspectRatio", "1:1"}})
                .at("aspectRatio"),
            "9:16");
}

TEST(GenerationPayloadBuilder, PromptComesFromTheOptionOrThePositionalWords) {
  EXPECT_EQ(build_generation_payload(generation_args_from({"a", "red", "fox"}), Json::object()).at("prompt"), "a red fox");
  EXPECT_EQ(build_generation_payload(generation_args_from({"a", "fox", "--prompt", "owl"}), Json::object()).at("prompt"),
            "owl");
  // A blank --prompt writes nothing and also keeps the words out.
  EXPECT_EQ(build_generation_payload(generation_args_from({"a", "fox", "--prompt", " "}), Json{{"prompt", "kept"}})
                .at("prompt"),
            "kept");
  // With no payload prompt to keep, the key is absent rather than blank.
  EXPECT_FALSE(build_generation_payload(generation_args_from({"a", "--prompt", " "}), Json::object()).contains("prompt"));
  // A numeric option text is written in decimal.
  EXPECT_EQ(build_generation_payload(generation_args_from({"--prompt", "42"}), Json::object()).at("prompt"), "42");
}

TEST(GenerationPayloadBuilder, OptionsFillTheirKeysAndAliases) {
  const Json built = build_generation_payload(
      generation_args_from({"--size", "1024x1024", "--provider-template", "tpl", "--video-project-id", "vp", "--mode",
                            "i2v", "--audio-url", "a.mp3", "--video-url", "c.mp4", "--query-subjects", "cat", "--count",
                            "-3", "--seconds", " 12 ", "--audio", "yes", "--subject-ids", "s1, ,s2",
                            "--reference-images", "a.png, , b.png"}),
      Json{{"quality", "keep"}});
  // --size fills two keys, size and resolution. "-3" after --count is read as a value and not as
  // an option, " 12 " becomes a number and "yes" a boolean, and blank pieces of both lists are
  // dropped. The comparison is whole, so no option may leave its own spelling behind as a further
  // key.
  EXPECT_EQ(built, (Json{{"size", "1024x1024"},
                         {"resolution", "1024x1024"},
                         {"providerTemplate", "tpl"},
                         {"projectId", "vp"},
                         {"generationMode", "i2v"},
                         {"drivingAudio", "a.mp3"},
                         {"firstClip", "c.mp4"},
                         {"subjectQuery", "cat"},
                         {"count", -3},
                         {"durationSeconds", 12},
                         {"generateAudio", true},
                         {"subjectIds", {"s1", "s2"}},
                         {"referenceImages", {"a.png", "b.png"}},
                         {"quality", "keep"}}));
  // The first present list option decides, even when its value makes no list.
  const Json flagged = build_generation_payload(generation_args_from({"--subject-ids", "--subjectIds", "x"}),
                                                Json{{"subjectIds", {"p"}}});
  // --subject-ids has no value of its own, as another option follows it. It still counts as
  // present, so "x" is not tried and the payload's list stays.
  EXPECT_EQ(flagged.at("subjectIds"), Json({"p"}));
}

TEST(GenerationPayloadBuilder, OlderPayloadKeysFillMissingOnes) {
  const Json copied = build_generation_payload(CliArgs{}, Json{{"images", "one.png, two.png"},
                                                               {"mode", " t2v "},
                                                               {"videoProjectId", 7},
                                                               {"video-project-id", "other"}});
  // The older key is copied as it is and also stays: its text is not split into a list, unlike the
  // value of --reference-images.
  EXPECT_EQ(copied.at("referenceImages"), "one.png, two.png");
  EXPECT_EQ(copied.at("images"), "one.png, two.png");
  EXPECT_EQ(copied.at("generationMode"), "t2v");
  // "videoProjectId" is taken ahead of "video-project-id", and the number 7 is not turned into
  // text.
  EXPECT_EQ(copied.at("projectId"), 7);

  EXPECT_EQ(build_generation_payload(CliArgs{}, Json{{"duration", "12"}}).at("durationSeconds"), 12);
  // "seconds" outranks "duration", so the result is 8 and not 7.5.
  EXPECT_EQ(build_generation_payload(CliArgs{}, Json{{"duration", 7.5}, {"seconds", 8}}).at("durationSeconds"), 8);
  EXPECT_FALSE(build_generation_payload(CliArgs{}, Json{{"duration", "long"}}).contains("durationSeconds"));
  // The largest unsigned 64-bit value does not fit a signed one; the key is left out instead of
  // holding a wrapped, negative duration.
  EXPECT_FALSE(build_generation_payload(CliArgs{}, Json{{"duration", 18446744073709551615ULL}}).contains("durationSeconds"));

  const Json kept = build_generation_payload(CliArgs{}, Json{{"projectId", ""}, {"videoProjectId", "vp"}});
  // An empty text counts as present, so the older key "vp" does not replace it; a blank "mode", on
  // the other hand, is not copied at all.
  EXPECT_EQ(kept.at("projectId"), "");
  EXPECT_FALSE(build_generation_payload(CliArgs{}, Json{{"mode", "  "}}).contains("generationMode"));
}

}  // namespace
}  // namespace vantor::tools::app_cli
