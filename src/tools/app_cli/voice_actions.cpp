#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/payload_helpers.h"

// The "voice" namespace: cloned and built-in voices, speech synthesis and the voice of a
// subject, each verb one "voice:" channel call whose answer is passed on unchanged. The
// channel checks what it needs (a voice id, a sample) itself.
namespace vantor::tools::app_cli {

namespace {

std::optional<std::string> voice_first_positional(const CliArgs& args) {
  if (args.positionals.empty()) return std::nullopt;
  return args.positionals.front();
}

std::optional<std::string> voice_joined_positionals(const CliArgs& args) {
  if (args.positionals.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& word : args.positionals) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

void voice_write(Json& request, std::string_view key, const std::optional<std::string>& value) {
  if (value) request[std::string(key)] = *value;
}

}  // namespace

Result<Json> AppCliExecutor::handle_voice(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("voice");
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const CliArgs& args = *parsed;
  const std::string& verb = words.front();
  Json request = merge_payload(args.options, payload);

  if (verb == "list") return call_channel("voice:list", std::move(request));
  if (verb == "get" || verb == "delete") {
    auto voice_id = args.string({"voice-id", "voiceId", "id"});
    if (!voice_id) voice_id = voice_first_positional(args);
    voice_write(request, "voiceId", voice_id);
    return call_channel("voice:" + verb, std::move(request));
  }
  if (verb == "clone") {
    auto sample = args.string({"sample-path", "samplePath", "path", "file-path", "filePath"});
    if (!sample) sample = voice_first_positional(args);
    voice_write(request, "samplePath", sample);
    voice_write(request, "ownerAssetId", args.string({"owner-asset-id", "ownerAssetId", "asset-id", "assetId"}));
    voice_write(request, "sampleFileKey", args.string({"sample-file-key", "sampleFileKey", "sample_file_key"}));
    return call_channel("voice:clone", std::move(request));
  }
  if (verb == "speech" || verb == "tts") {
    voice_write(request, "voiceId", args.string({"voice-id", "voiceId", "voice"}));
    // Text the call's payload gives is the text to speak, whatever the words say; the
    // speech channel reads the request.
    auto input = args.string({"input", "text"});
    if (!input) input = voice_joined_positionals(args);
    if (input) request.emplace("input", *input);
    return call_channel("voice:speech", std::move(request));
  }
  if (verb == "bind" || verb == "bind-asset") {
    voice_write(request, "voiceId", args.string({"voice-id", "voiceId", "voice"}));
    voice_write(request, "ownerAssetId", args.string({"owner-asset-id", "ownerAssetId", "asset-id", "assetId"}));
    return call_channel("voice:bind-asset", std::move(request));
  }
  return fail("unsupported voice action: " + verb);
}

}  // namespace vantor::tools::app_cli
