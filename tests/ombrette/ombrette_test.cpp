// Runs the built probe against a loopback image endpoint and checks its report, its
// image files and its exit status.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "platform/process.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::ombrette_probe_test {

namespace fs = std::filesystem;

// The code stays -1 when the process could not be run, so a check for exit status 0 or 1 fails.
struct ProbeRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the probe binary with args after its own path and waits for it to end, for at most 60
// seconds. The environment comes from the temporary home, so the probe reads the state file that
// write_state puts there.
ProbeRun run_probe(const testing::TempHome& home, std::vector<std::string> args) {
  platform::process::ProcessOptions options;
  options.argv = {OMBRETTE_BINARY_PATH};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = home.variables();
  options.timeout = std::chrono::seconds(60);
  auto output = platform::process::run_process(options);
  EXPECT_TRUE(output.has_value());
  // EXPECT_TRUE records a failure but does not leave the function, so this return keeps the lines
  // below from reading an empty result.
  if (!output) return {};
  return {output->status.code, output->stdout_text, output->stderr_text};
}

// Replaces the whole state file on each call, so settings from an earlier call do not linger. The
// unnamed stream is closed at the end of its statement, which means the file is complete before
// the probe starts.
void write_state(const testing::TempHome& home, const Json& settings) {
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
}

// Binary mode keeps the bytes free of newline translation. A missing file reads as an empty
// string, so comparing it with an expected image fails.
std::string read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives the 8-byte PNG signature and 300 filler bytes, 308 in all. It is not a decodable picture;
// the signature is what marks it as PNG. The filler wraps at 256, for example i = 37 gives 259,
// stored as 3, so it covers zero and high bytes too.
std::string png_bytes() {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
  return bytes;
}

std::string image_reply(const std::string& b64) { return Json{{"data", Json::array({Json{{"b64_json", b64}}})}}.dump(); }

// A folder that does not exist gives an empty list, where directory_iterator would throw. Names
// are sorted because directory order is unspecified.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(OmbretteProbe, MultilingualSuiteSavesEveryPngAndSendsTheConfiguredRequest) {
  testing::TempHome home;
  testing::StubServer stub;
  std::vector<Json> bodies;
  std::vector<std::string> authorizations;
  const std::string png = png_bytes();
  // The handler fills both vectors while the probe runs; the test reads them only after the
  // process has ended.
  stub.server().Post("/v1/images/generations", [&](const httplib::Request& request, httplib::Response& response) {
    bodies.push_back(Json::parse(request.body));
    authorizations.push_back(request.get_header_value("Authorization"));
    response.set_content(image_reply(encode_base64(png)), "application/json");
  });
  stub.start();
  // The endpoint has outer spaces and a trailing slash, which must be gone from the request_url
  // checked below. The blank image_api_key makes the probe fall back to api_key.
  write_state(home, {{"image_endpoint", " " + stub.base_url() + "/v1/ "},
                     {"image_model", "img-model"},
                     {"image_api_key", "  "},
                     {"api_key", "sk-abcdefghijklmnopqrst"}});
  const fs::path out = home.root() / "out";

  // Without --prompt the probe runs its built-in suite of four cases. A count of 12 is lowered to
  // 4, seen both in the report and as n in the request body.
  const ProbeRun run = run_probe(home, {"--output-dir", out.string(), "--count", "12"});

  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(files_in(out), (std::vector<std::string>{"ar-default.png", "en-default.png", "ja-default.png",
                                                     "zh-cn-default.png"}));
  EXPECT_EQ(read_bytes(out / "zh-cn-default.png"), png);
  EXPECT_NE(run.out.find("api_key=sk-a***qrst\n"), std::string::npos);
  EXPECT_NE(run.out.find("count=4\n"), std::string::npos);
  EXPECT_NE(run.out.find("request_url=" + stub.base_url() + "/v1/images/generations\n"), std::string::npos);
  EXPECT_NE(run.out.find("== Case 1/4: zh-cn (Chinese) =="), std::string::npos);
  EXPECT_NE(run.out.find("saved_image=" + (out / "zh-cn-default.png").string()), std::string::npos);
  // A case whose first attempt succeeds makes no second one.
  EXPECT_EQ(run.out.find("== Attempt: http1.1 =="), std::string::npos);
  // The inline image is shown by its length, never in full.
  EXPECT_NE(run.out.find("\"b64_json\": \"<" + std::to_string(encode_base64(png).size()) + " chars>\""),
            std::string::npos);
  EXPECT_NE(run.out.find("summary: success_cases=4 total_cases=4 output_dir=" + out.string()), std::string::npos);

  ASSERT_EQ(bodies.size(), 4u);
  // The second case is the English one. Comparing the whole object also catches a field that
  // should not be sent.
  EXPECT_EQ(bodies[1], (Json{{"model", "img-model"},
                             {"n", 4},
                             {"prompt", "A single red cube on a pure white seamless background, centered composition, "
                                        "soft shadow, product-photo lighting."},
                             {"quality", "medium"},
                             {"response_format", "b64_json"},
                             {"size", "1024x1024"}}));
  // These are lengths in UTF-8 bytes, not characters, so a change to a prompt or to its encoding
  // shows up without repeating the text here.
  const std::size_t prompt_bytes[] = {102, 113, 142, 131};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bodies[i]["prompt"].get<std::string>().size(), prompt_bytes[i]);
  EXPECT_EQ(authorizations[0], "Bearer sk-abcdefghijklmnopqrst");
}

TEST(OmbretteProbe, ErrorReplyLeadsToAnHttp11AttemptAndAllFailedCasesFailTheRun) {
  testing::TempHome home;
  testing::StubServer stub;
  std::atomic<int> calls{0};
  bool fail_all = false;
  // The counter is atomic because the handler runs on a server thread; fail_all changes only
  // between runs. While fail_all is false, only the first call fails.
  stub.server().Post("/gen", [&](const httplib::Request&, httplib::Response& response) {
    const int call = ++calls;
    if (fail_all || call == 1) {
      response.status = 500;
      response.set_content(R"({"error":{"message":"busy"}})", "application/json");
      return;
    }
    response.set_content(image_reply(encode_base64("GIF89a-tiny")), "application/json");
  });
  stub.start();
  // With no image_endpoint the probe uses api_endpoint. Under the custom template the address is
  // taken as it is, without images/generations added, so the route is plain /gen.
  write_state(home, {{"api_endpoint", stub.base_url() + "/gen/"},
                     {"image_model", "m"},
                     {"image_provider_template", "custom"}});
  const fs::path out = home.root() / "out";

  ProbeRun run = run_probe(home, {"--output-dir", out.string(), "--prompt", " hi ", "--slug", " s "});
  EXPECT_EQ(run.code, 0) << run.err;
  // One prompt is one case: the first attempt gets the 500, the http1.1 attempt gets the image.
  EXPECT_EQ(calls.load(), 2);
  // The exit status is 0 although the server answered 500, so the HTTP status is what makes this
  // attempt a failure.
  EXPECT_NE(run.out.find("== Attempt: default ==\nexit_status=exit status: 0\nhttp_status=500\nstderr=<empty>\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("== Attempt: http1.1 =="), std::string::npos);
  // The file name joins the trimmed slug and the attempt's name. The extension follows the image's
  // leading bytes, here GIF89a.
  EXPECT_EQ(files_in(out), (std::vector<std::string>{"s-http1.1.gif"}));

  fail_all = true;
  calls = 0;
  run = run_probe(home, {"--output-dir", out.string()});
  EXPECT_EQ(run.code, 1);
  // Four cases with two attempts each make 8 calls.
  EXPECT_EQ(calls.load(), 8);
  EXPECT_EQ(count_of(run.out, "== Attempt: http1.1 =="), 4u);
  EXPECT_NE(run.out.find("summary: success_cases=0 total_cases=4 output_dir=" + out.string() + "\n"),
            std::string::npos);
  EXPECT_EQ(run.err, "ombrette failed: no case returned a writable image artifact\n");
}

TEST(OmbretteProbe, BadOptionsAndSettingsEndTheRunWithTheirText) {
  testing::TempHome home;
  write_state(home, {{"image_endpoint", "http://127.0.0.1:9"}, {"image_model", "m"}});
  // The count is parsed as a signed number, so a huge negative is too small, while --max-time
  // takes no sign at all and "-1" is an invalid digit. Options take their value as a separate
  // argument, so --size=512x512 is unknown. Arguments are handled from left to right: "extra" is
  // refused before --help is reached.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--count", "2.5"}, "invalid --count: invalid digit found in string"},
      {{"--count", "-99999999999999999999"}, "invalid --count: number too small to fit in target type"},
      {{"--max-time", "-1"}, "invalid --max-time: invalid digit found in string"},
      {{"--max-time", ""}, "invalid --max-time: cannot parse integer from empty string"},
      {{"--size=512x512"}, "unknown argument: --size=512x512"},
      {{"extra", "--help"}, "unknown argument: extra"},
      {{"--suite"}, "--suite requires a value"},
  };
  for (const auto& entry : cases) {
    const ProbeRun run = run_probe(home, entry.args);
    EXPECT_EQ(run.code, 1) << entry.error;
    // Empty output shows that a bad option stops the run before the report header is printed.
    EXPECT_EQ(run.out, "") << entry.error;
    EXPECT_EQ(run.err, "ombrette failed: " + entry.error + "\n");
  }

  // A number in image_endpoint counts as missing, and there is no api_endpoint to fall back on.
  write_state(home, {{"image_endpoint", 5}, {"image_model", "m"}});
  EXPECT_EQ(run_probe(home, {}).err, "ombrette failed: missing image_endpoint/api_endpoint in settings\n");
  std::ofstream(home.config() / "Vantor" / "vantor-state.json") << R"({"other":{}})";
  EXPECT_EQ(run_probe(home, {}).err, "ombrette failed: vantor-state.json missing settings\n");
  const ProbeRun missing = run_probe(home, {"--state-path", (home.root() / "none.json").string()});
  // rfind with position 0 tests for a prefix. The reason after the last colon is left open.
  EXPECT_EQ(missing.err.rfind("ombrette failed: failed to read " + (home.root() / "none.json").string() + ": ", 0), 0u)
      << missing.err;

  fs::remove_all(home.config() / "Vantor");
  // Help needs no state file, and it ends the run before --bogus is looked at.
  const ProbeRun help = run_probe(home, {"--help", "--bogus"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(count_of(help.out, "\n"), 11u);
  EXPECT_NE(help.out.find("  --max-time <sec>      Override curl max time, default 90\n"), std::string::npos);
}

TEST(OmbretteProbe, ReportMasksKeysByLengthAndAtCharacterBoundaries) {
  testing::TempHome home;
  testing::StubServer stub;
  stub.server().Post("/images/generations", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(image_reply(encode_base64(png_bytes())), "application/json");
  });
  stub.start();
  // From 16 bytes on, a key shows up to four bytes at each end; shorter keys show only their
  // length. The last key has fewer than 16 characters but more than 16 bytes, since é takes two.
  // Its fourth byte from either end would split an é, so each end shows three bytes: "aé" and
  // "éb".
  const struct {
    std::string key;
    std::string shown;
  } cases[] = {
      {"abcdefghijklmnopqrst", "abcd***qrst"},
      {"abcdefghijklmnop", "abcd***mnop"},
      // Four bytes from each end would show most of a short key.
      {"abcdefghijklmno", "<15 chars>"},
      {"abcdefghi", "<9 chars>"},
      {"abcdefgh", "<8 chars>"},
      {"   ", "<empty>"},
      {"a\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9b", "a\u00e9***\u00e9b"},
  };
  for (const auto& entry : cases) {
    write_state(home, {{"image_endpoint", stub.base_url()}, {"image_model", "m"}, {"image_api_key", entry.key}});
    const ProbeRun run = run_probe(home, {"--output-dir", (home.root() / "out").string(), "--prompt", "p"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The newlines on both sides pin the whole line, so a longer or unmasked value cannot match.
    EXPECT_NE(run.out.find("\napi_key=" + entry.shown + "\n"), std::string::npos) << entry.key << "\n" << run.out;
  }
}

TEST(OmbretteProbe, InlineImagesDecodeWrappedOrUnpaddedAndRefuseDataUrls) {
  testing::TempHome home;
  testing::StubServer stub;
  std::string reply;
  stub.server().Post("/images/generations", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(reply, "application/json");
  });
  stub.start();
  write_state(home, {{"image_endpoint", stub.base_url()}, {"image_model", "m"}});
  const fs::path out = home.root() / "out";
  const std::string png = png_bytes();  // 308 bytes: the encoding ends in "="
  std::string b64 = encode_base64(png);
  // 308 bytes are 102 groups of three and two left over, which gives one padding character.
  // Without it the unpadded case below would test nothing.
  ASSERT_EQ(b64.back(), '=');
  std::string wrapped;
  // Breaks the 412 characters into lines of 76 with CRLF: five full lines and one of 32.
  for (std::size_t at = 0; at < b64.size(); at += 76) wrapped += b64.substr(at, 76) + "\r\n";

  // Each row puts the image in a different place: inside data, at the top level, and under output
  // as image_base64. The first is also wrapped and the second has its padding cut off.
  const struct {
    Json reply;
    std::string file;
  } saved[] = {
      {Json{{"data", Json::array({Json{{"b64_json", wrapped}}})}}, "p-default.png"},
      {Json{{"b64_json", b64.substr(0, b64.find('='))}}, "p-default.png"},
      {Json{{"output", Json{{"image_base64", b64}}}}, "p-default.png"},
  };
  for (const auto& entry : saved) {
    // The rows all write the same file name, so a file left by the previous row could hide a
    // failure.
    fs::remove_all(out);
    // The handler holds reply by reference, so it must be set before the probe starts.
    reply = entry.reply.dump();
    const ProbeRun run = run_probe(home, {"--output-dir", out.string(), "--prompt", "x", "--slug", "p"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(read_bytes(out / entry.file), png) << reply;
  }

  // Line breaks inside the base64 are accepted, but a data URL prefix is not stripped and makes
  // the payload invalid.
  reply = image_reply("data:image/png;base64," + b64);
  const ProbeRun run = run_probe(home, {"--output-dir", out.string(), "--prompt", "x"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.rfind("ombrette failed: invalid base64 image payload: ", 0), 0u) << run.err;
}

TEST(OmbretteProbe, ImageUrlsAreFetchedOverHttpOnlyIncludingRedirects) {
  testing::TempHome home;
  testing::StubServer stub;
  std::string reply;
  const fs::path secret = home.root() / "secret.png";
  // The file holds the same bytes that are accepted as an image elsewhere, so a probe that did
  // read it would save a picture and fail the empty-folder check.
  std::ofstream(secret, std::ios::binary) << png_bytes();
  stub.server().Post("/images/generations", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(reply, "application/json");
  });
  stub.server().Get("/img", [&](const httplib::Request&, httplib::Response& response) {
    // The explicit length fixes the string at 8 bytes: the four-byte JPEG start and the letters
    // "jpeg". The start is what leads to the .jpg extension below.
    response.set_content(std::string("\xFF\xD8\xFF\xE0jpeg", 8), "image/jpeg");
  });
  stub.server().Get("/moved", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/img");
  });
  stub.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    // Three seconds is well past the one-second limit set by --max-time in the last run.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    response.set_content(png_bytes(), "image/png");
  });
  stub.server().Get("/to-file", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("file://" + secret.string());
  });
  stub.start();
  write_state(home, {{"image_endpoint", stub.base_url()}, {"image_model", "m"}});
  const fs::path out = home.root() / "out";

  // A blank inline image next to an address falls through to the address.
  reply = Json{{"data", Json::array({Json{{"b64_json", " "}, {"url", stub.base_url() + "/moved"}}})}}.dump();
  ProbeRun run = run_probe(home, {"--output-dir", out.string(), "--prompt", "x", "--slug", "u"});
  EXPECT_EQ(run.code, 0) << run.err;
  // The image arrives only if the redirect from /moved to /img is followed.
  EXPECT_EQ(files_in(out), (std::vector<std::string>{"u-default.jpg"}));

  // The local file is tried both as the direct address and as the target of a redirect. The empty
  // data array makes the probe use the url at the top level.
  for (const std::string& address : {"file://" + secret.string(), stub.base_url() + "/to-file"}) {
    fs::remove_all(out);
    reply = Json{{"data", Json::array()}, {"url", address}}.dump();
    run = run_probe(home, {"--output-dir", out.string(), "--prompt", "x", "--slug", "u"});
    EXPECT_EQ(run.code, 1) << address;
    // Exit status 1 is curl's code for an unsupported protocol, so the transfer is refused because
    // of its scheme, not because the file is missing.
    EXPECT_EQ(run.err.rfind("ombrette failed: image url download failed: exit status: 1 curl: (1) ", 0), 0u)
        << run.err;
    EXPECT_EQ(files_in(out), std::vector<std::string>{}) << address;
  }

  // The download has the request's time limit.
  reply = Json{{"url", stub.base_url() + "/slow"}}.dump();
  run = run_probe(home, {"--output-dir", out.string(), "--prompt", "x", "--max-time", "1"});
  EXPECT_EQ(run.code, 1);
  // Exit status 28 is curl's timeout. The generation request is answered at once, so the limit is
  // hit by the download.
  EXPECT_EQ(run.err.rfind("ombrette failed: image url download failed: exit status: 28 curl: (28) ", 0), 0u)
      << run.err;
}

TEST(OmbretteProbe, ReportCutsLongRepliesAndSplitsAtTheLastStatusMarker) {
  testing::TempHome home;
  testing::StubServer stub;
  std::string reply;
  stub.server().Post("/images/generations", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(reply, "text/plain");
  });
  stub.start();
  write_state(home, {{"image_endpoint", stub.base_url()}, {"image_model", "m"}});
  const std::vector<std::string> args = {"--output-dir", (home.root() / "out").string(), "--prompt", "x"};

  // One character over the limit is cut to 6000 and marked with dots; the run below with exactly
  // 6000 must show no dots. Plain text holds no image, so the run fails either way.
  reply = std::string(6001, 'a');
  ProbeRun run = run_probe(home, args);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("\nbody=" + std::string(6000, 'a') + "...\n"), std::string::npos);
  reply = std::string(6000, 'a');
  run = run_probe(home, args);
  EXPECT_NE(run.out.find("\nbody=" + std::string(6000, 'a') + "\n"), std::string::npos);

  // The reply's own text holds the marker; the status still comes from the end.
  reply = R"({"note":"__VANTOR_HTTP_STATUS__:7"})";
  // Splitting at the first marker would report status 7 and cut the body in the middle of its
  // string. A body that parses as JSON is printed indented.
  run = run_probe(home, args);
  EXPECT_NE(run.out.find("http_status=200\nstderr=<empty>\nbody={\n  \"note\": \"__VANTOR_HTTP_STATUS__:7\"\n}\n"),
            std::string::npos)
      << run.out;

  // An output folder that cannot be made ends the run after the header.
  std::ofstream(home.root() / "plain-file") << "x";
  // The parent of the wanted folder is a regular file, so creating the folder must fail.
  run = run_probe(home, {"--output-dir", (home.root() / "plain-file" / "sub").string(), "--prompt", "x"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("\ncases=1\n\n"), std::string::npos);
  // The folder is created before the first case begins, so no case heading appears.
  EXPECT_EQ(run.out.find("== Case"), std::string::npos);
  EXPECT_EQ(run.err.rfind("ombrette failed: failed to create " + (home.root() / "plain-file" / "sub").string() + ": ", 0),
            0u)
      << run.err;
}

}  // namespace vantor::ombrette_probe_test
