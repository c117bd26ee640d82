#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>

#include "ombrette.h"

namespace ombrette {

namespace fs = std::filesystem;

namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

// The application keeps its state in the user's configuration folder on this platform.
std::optional<fs::path> config_folder() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return config;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> data_folder() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return data;
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

fs::path temp_folder() { return absolute_env("TMPDIR").value_or("/tmp"); }

// Integer reading with the reasons the probe reports for a bad number.
struct DigitsError {
  std::string reason;
};

std::expected<std::int64_t, DigitsError> parse_count(std::string_view text) {
  if (text.empty()) return std::unexpected(DigitsError{"cannot parse integer from empty string"});
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(DigitsError{"invalid digit found in string"});
  }
  // Accumulate towards the sign so the most negative value fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(DigitsError{"invalid digit found in string"});
    const int digit = c - '0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        return std::unexpected(DigitsError{"number too small to fit in target type"});
      }
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return std::unexpected(DigitsError{"number too large to fit in target type"});
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

std::expected<std::uint64_t, DigitsError> parse_max_time(std::string_view text) {
  if (text.empty()) return std::unexpected(DigitsError{"cannot parse integer from empty string"});
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(DigitsError{"invalid digit found in string"});
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(DigitsError{"invalid digit found in string"});
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(DigitsError{"number too large to fit in target type"});
    }
    value = value * 10 + digit;
  }
  return value;
}

struct Options {
  std::optional<fs::path> state_path;
  std::string suite = "multilingual";
  std::string size = "1024x1024";
  std::optional<std::string> quality;
  std::int64_t count = 1;
  std::uint64_t max_time_seconds = 90;
  std::optional<std::string> prompt;
  std::string language = "custom";
  std::string slug = "custom";
  std::optional<fs::path> output_dir;
};

struct MultilingualCase {
  const char* slug;
  const char* language;
  const char* prompt;
};

constexpr MultilingualCase kMultilingual[] = {
    {"zh-cn", "Chinese",
     "\u4e00\u4e2a\u7ea2\u8272\u7acb\u65b9\u4f53\u653e\u5728\u7eaf\u767d\u65e0\u7f1d\u80cc\u666f"
     "\u4e0a\uff0c\u5c45\u4e2d\u6784\u56fe\uff0c\u67d4\u548c\u6295\u5f71\uff0c\u4ea7\u54c1\u6444"
     "\u5f71\u706f\u5149\u3002"},
    {"en", "English",
     "A single red cube on a pure white seamless background, centered composition, soft shadow, "
     "product-photo lighting."},
    {"ja", "Japanese",
     "\u771f\u3063\u767d\u306a\u80cc\u666f\u306e\u4e2d\u592e\u306b\u8d64\u3044\u7acb\u65b9\u4f53"
     "\u30921\u3064\u914d\u7f6e\u3057\u3001\u67d4\u3089\u304b\u3044\u5f71\u3068\u5546\u54c1\u64ae"
     "\u5f71\u306e\u3088\u3046\u306a\u7167\u660e\u3067\u8868\u73fe\u3057\u3066\u304f\u3060\u3055"
     "\u3044\u3002"},
    {"ar", "Arabic",
     "\u0645\u0643\u0639\u0628 \u0623\u062d\u0645\u0631 \u0648\u0627\u062d\u062f \u0641\u064a "
     "\u0645\u0646\u062a\u0635\u0641 \u062e\u0644\u0641\u064a\u0629 \u0628\u064a\u0636\u0627\u0621 "
     "\u0646\u0627\u0639\u0645\u0629\u060c \u0628\u0625\u0636\u0627\u0621\u0629 \u062a\u0635\u0648"
     "\u064a\u0631 \u0645\u0646\u062a\u062c\u0627\u062a \u0648\u0638\u0644 \u062e\u0641\u064a\u0641."},
};

}  // namespace

std::string trim(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && is_space(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(start, end - start));
}

std::string lower_ascii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

void print_help() {
  std::cout << "Usage: ombrette [options]\n"
               "  --state-path <path>   Override vantor-state.json path\n"
               "  --suite <name>        Probe suite name, default multilingual\n"
               "  --size <WxH>          Override image size, default 1024x1024\n"
               "  --quality <value>     Override quality, default current settings.image_quality\n"
               "  --count <n>           Override count, default 1\n"
               "  --max-time <sec>      Override curl max time, default 90\n"
               "  --prompt <text>       Run a single custom prompt instead of a named suite\n"
               "  --language <name>     Label for --prompt case, default custom\n"
               "  --slug <value>        Output slug for --prompt case, default custom\n"
               "  --output-dir <path>   Override artifact output directory\n";
  std::cout.flush();
}

std::optional<std::string> payload_string(const Json& settings, std::string_view key) {
  if (!settings.is_object()) return std::nullopt;
  auto found = settings.find(std::string(key));
  if (found == settings.end() || !found->is_string()) return std::nullopt;
  std::string value = trim(found->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return value;
}

fs::path default_output_dir(std::string_view suite) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const long long stamp = seconds < 0 ? 0 : static_cast<long long>(seconds);
  const fs::path base = data_folder().value_or(temp_folder());
  return base / "Vantor" / "probes" / "image-api" / (std::string(suite) + "-" + std::to_string(stamp));
}

Outcome<std::optional<ProbeConfig>> load_probe_config(const std::vector<std::string>& args) {
  // Worked out before any option, so a missing folder ends even a --help run.
  auto state_base = config_folder();
  if (!state_base) state_base = data_folder();
  if (!state_base) return std::unexpected("failed to resolve data/config dir");
  Options options;
  const fs::path default_state = *state_base / "Vantor" / "vantor-state.json";

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      print_help();
      return std::optional<ProbeConfig>{};
    }
    static constexpr std::string_view kValued[] = {"--state-path", "--suite",  "--size",
                                                   "--quality",    "--count",  "--max-time",
                                                   "--prompt",     "--language", "--slug",
                                                   "--output-dir"};
    bool known = false;
    for (std::string_view name : kValued) known = known || arg == name;
    if (!known) return std::unexpected("unknown argument: " + arg);
    if (i + 1 >= args.size()) return std::unexpected(arg + " requires a value");
    const std::string& value = args[++i];
    if (arg == "--state-path") {
      options.state_path = fs::path(value);
    } else if (arg == "--suite") {
      options.suite = value;
    } else if (arg == "--size") {
      options.size = value;
    } else if (arg == "--quality") {
      options.quality = value;
    } else if (arg == "--count") {
      auto count = parse_count(value);
      if (!count) return std::unexpected("invalid --count: " + count.error().reason);
      options.count = *count;
    } else if (arg == "--max-time") {
      auto seconds = parse_max_time(value);
      if (!seconds) return std::unexpected("invalid --max-time: " + seconds.error().reason);
      options.max_time_seconds = *seconds;
    } else if (arg == "--prompt") {
      options.prompt = value;
    } else if (arg == "--language") {
      options.language = value;
    } else if (arg == "--slug") {
      options.slug = value;
    } else {
      options.output_dir = fs::path(value);
    }
  }

  ProbeConfig config;
  config.state_path = options.state_path.value_or(default_state);

  errno = 0;
  std::ifstream file(config.state_path, std::ios::binary);
  const int open_errno = errno;
  std::ostringstream contents;
  if (file) contents << file.rdbuf();
  std::error_code type_error;
  if (file && fs::is_directory(config.state_path, type_error)) {
    return std::unexpected("failed to read " + config.state_path.string() + ": " +
                           std::make_error_code(std::errc::is_a_directory).message());
  }
  if (!file || file.bad()) {
    std::error_code error(open_errno ? open_errno : EIO, std::generic_category());
    return std::unexpected("failed to read " + config.state_path.string() + ": " + error.message());
  }
  Json document;
  try {
    document = Json::parse(contents.str());
  } catch (const Json::parse_error& parse_error) {
    return std::unexpected(std::string("invalid store json: ") + parse_error.what());
  }
  if (!document.is_object() || !document.contains("settings")) {
    return std::unexpected("vantor-state.json missing settings");
  }
  const Json& settings = document["settings"];

  auto endpoint = payload_string(settings, "image_endpoint");
  if (!endpoint) endpoint = payload_string(settings, "api_endpoint");
  if (!endpoint) return std::unexpected("missing image_endpoint/api_endpoint in settings");
  config.endpoint = *endpoint;

  auto model = payload_string(settings, "image_model");
  if (!model) return std::unexpected("missing image_model in settings");
  config.model = *model;

  config.provider = payload_string(settings, "image_provider").value_or("openai-compatible");
  config.template_name = payload_string(settings, "image_provider_template").value_or("openai-images");
  config.api_key = payload_string(settings, "image_api_key");
  if (!config.api_key) config.api_key = payload_string(settings, "api_key");
  if (options.quality) {
    config.quality = *options.quality;
  } else {
    config.quality = payload_string(settings, "image_quality").value_or("auto");
  }
  config.output_dir = options.output_dir.value_or(default_output_dir(options.suite));
  config.size = options.size;
  config.suite = options.suite;
  config.prompt = options.prompt;
  config.language = options.language;
  config.slug = options.slug;
  config.count = options.count < 1 ? 1 : (options.count > 4 ? 4 : options.count);
  config.max_time_seconds = options.max_time_seconds;
  return std::optional<ProbeConfig>(std::move(config));
}

std::vector<ProbeCase> probe_cases(const ProbeConfig& config) {
  if (config.prompt) {
    std::string prompt = trim(*config.prompt);
    if (!prompt.empty()) return {ProbeCase{trim(config.slug), trim(config.language), prompt}};
  }
  const std::string suite = lower_ascii(trim(config.suite));
  if (suite == "multilingual") {
    std::vector<ProbeCase> cases;
    for (const auto& entry : kMultilingual) cases.push_back({entry.slug, entry.language, entry.prompt});
    return cases;
  }
  return {ProbeCase{"custom", suite, suite}};
}

std::string request_url(const ProbeConfig& config) {
  std::string url = trim(config.endpoint);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (lower_ascii(trim(config.template_name)) == "openai-images") {
    constexpr std::string_view kPath = "/images/generations";
    if (!url.ends_with(kPath)) url += kPath;
  }
  return url;
}

Json request_body(const ProbeConfig& config, const ProbeCase& probe_case) {
  Json body = Json::object();
  body["model"] = config.model;
  body["n"] = config.count;
  body["prompt"] = probe_case.prompt;
  const std::string quality = trim(config.quality);
  if (quality.empty() || quality == "low" || quality == "auto") {
    body["quality"] = "medium";
  } else if (quality != "standard") {
    body["quality"] = quality;
  }
  body["response_format"] = "b64_json";
  if (!trim(config.size).empty()) body["size"] = config.size;
  return body;
}

}  // namespace ombrette
