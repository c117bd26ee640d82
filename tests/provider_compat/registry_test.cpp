/*
 * Checks how a protocol, base URL and model name become a provider profile, and how that profile
 * then steers a request. A route goes into the registry, which returns a normalised key together
 * with a family and capability flags. The profile then answers turn_policy for a runtime mode and
 * tool choice, or edits a request body to turn thinking off. The JSON form of a route is checked
 * last and keeps its strings as given.
 */
#include "provider_compat/registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::provider_compat {
namespace {

// Leaves api_key and reasoning_effort at their defaults, which the JSON test at the end relies on
// for its null key.
runtime_records::ResolvedChatConfig route_of(std::string protocol, std::string base_url, std::string model) {
  runtime_records::ResolvedChatConfig route;
  route.protocol = std::move(protocol);
  route.base_url = std::move(base_url);
  route.model_name = std::move(model);
  return route;
}

TEST(ProviderKey, NormalisesProtocolEndpointAndModel) {
  struct Case {
    std::string protocol, base_url, model, key;
  };
  for (const auto& c : {
           // Outer blanks, letter case, the scheme and trailing slashes must not make two keys for
           // one endpoint: the first two rows give the same key. A port and a path stay part of
           // it, and an empty URL still keeps its place, hence the two colons in a row.
           Case{" OpenAI ", "  HTTPS://Api.Example.com/v1// ", " GPT-4o ", "openai:api.example.com/v1:gpt-4o"},
           Case{"openai", "api.example.com/v1", "gpt-4o", "openai:api.example.com/v1:gpt-4o"},
           Case{"openai", "http://localhost:8080/", "m", "openai:localhost:8080:m"},
           Case{"openai", "", "m", "openai::m"},
       }) {
    EXPECT_EQ(registry::normalized_provider_key(c.protocol, c.base_url, c.model), c.key) << c.base_url;
    EXPECT_EQ(registry::provider_profile_from_config(route_of(c.protocol, c.base_url, c.model)).provider_key, c.key);
  }
}

TEST(ProviderProfileDetection, UsualEndpointsAndModels) {
  using P = DisableThinkingParameter;
  struct Case {
    std::string protocol, base_url, model;
    ProviderFamily family;
    // The tool_choice column stands for the auto, required and none flags together, so a row can
    // only describe a profile where the three agree.
    bool tool_choice, thinking, off_when_required, stream_fallback;
    P parameter;
    bool reasoning_split;
  };
  // On openai routes the URL or the model name decides: qwen3-max on a plain host and kimi on a
  // DashScope URL both get the enable_thinking flag. DeepSeek models lose tool choice and thinking
  // and use the thinking object, yet DeepSeek-R1 on DashScope still turns thinking off for a
  // required tool choice. With the gemini protocol the model name has no say, as deepseek-qwen
  // shows.
  for (const auto& c : {
           Case{"openai", "https://api.openai.com/v1", "gpt-4o", ProviderFamily::openai_compatible, true, true, false,
                true, P::none, false},
           Case{"openai", "https://api.minimaxi.com/v1", "abab", ProviderFamily::minimax, true, true, false, true,
                P::none, true},
           Case{"openai", "https://api.example.com", "MiniMax-M1", ProviderFamily::minimax, true, true, false, true,
                P::none, true},
           Case{"openai", "https://api.example.com", "qwen3-max", ProviderFamily::openai_compatible, true, true, true,
                true, P::enable_thinking_flag, false},
           Case{"openai", "https://dashscope.aliyuncs.com/compatible-mode/v1", "kimi",
                ProviderFamily::openai_compatible, true, true, true, true, P::enable_thinking_flag, false},
           Case{"openai", "https://api.deepseek.com", "deepseek-chat", ProviderFamily::openai_compatible, false, false,
                false, true, P::thinking_object, false},
           Case{"openai", "https://dashscope.aliyuncs.com/v1", "DeepSeek-R1", ProviderFamily::openai_compatible, false,
                false, true, true, P::thinking_object, false},
           // No reasoning split for DeepSeek even on a MiniMax endpoint.
           Case{"openai", "https://api.minimax.io/v1", "deepseek-chat", ProviderFamily::minimax, false, false, false,
                true, P::thinking_object, false},
           Case{" GEMINI ", "https://x", "deepseek-qwen", ProviderFamily::gemini, false, true, false, false, P::none,
                false},
           Case{"anthropic", "https://x", "qwen", ProviderFamily::anthropic, false, true, false, false, P::none, false},
       }) {
    const auto profile = registry::provider_profile_from_config(route_of(c.protocol, c.base_url, c.model));
    const std::string label = c.protocol + " " + c.base_url + " " + c.model;
    EXPECT_EQ(profile.family, c.family) << label;
    EXPECT_EQ(profile.accepts_tool_choice_auto, c.tool_choice) << label;
    EXPECT_EQ(profile.accepts_tool_choice_required, c.tool_choice) << label;
    EXPECT_EQ(profile.accepts_tool_choice_none, c.tool_choice) << label;
    EXPECT_EQ(profile.supports_thinking, c.thinking) << label;
    EXPECT_EQ(profile.thinking_off_for_required_tool_choice, c.off_when_required) << label;
    EXPECT_EQ(profile.stream_fallback, c.stream_fallback) << label;
    EXPECT_EQ(profile.disable_thinking_parameter, c.parameter) << label;
    EXPECT_EQ(profile.supports_reasoning_split(), c.reasoning_split) << label;
  }
}

// The two route types name the model differently, model here and model_name in the chat config.
// Whole profiles are compared, so a Qwen or DashScope rule that reaches one overload and not the
// other fails here.
TEST(ProviderProfileDetection, BothRouteTypesAgree) {
  ai_model_manager::AiResolvedRoute route;
  route.protocol = "openai";
  route.base_url = "https://dashscope.aliyuncs.com/v1";
  route.model = "qwen-plus";
  EXPECT_EQ(registry::provider_profile_from_config(route),
            registry::provider_profile_from_config(route_of(route.protocol, route.base_url, route.model)));
}

TEST(ProviderTurnPolicyTest, ModesAndToolChoice) {
  using T = ToolChoiceMode;
  const auto plain = registry::provider_profile_from_config(route_of("openai", "https://api.openai.com", "gpt-4o"));
  const auto qwen = registry::provider_profile_from_config(route_of("openai", "https://x", "qwen3-max"));
  const auto deepseek = registry::provider_profile_from_config(route_of("openai", "https://x", "deepseek-chat"));
  struct Case {
    const ProviderProfile* profile;
    std::string mode;
    T choice;
    bool disable, fallback;
  };
  // Thinking goes off in three ways: by mode, as with team or wander; because the profile lacks
  // it, as with deepseek under Auto; or because the profile asks for it when a tool is required.
  // So qwen keeps thinking with Auto and None but not with Required, while plain keeps it even
  // then. Stream fallback is dropped in the wander rows alone.
  for (const auto& c : {
           Case{&plain, "default", T::Required, false, true},
           Case{&qwen, "default", T::Auto, false, true},
           Case{&qwen, "default", T::None, false, true},
           Case{&qwen, "default", T::Required, true, true},
           Case{&deepseek, "default", T::Auto, true, true},
           Case{&plain, "team", T::Auto, true, true},
           Case{&plain, "kestrix", T::None, true, true},
           Case{&plain, "chatroom", T::Auto, true, true},
           Case{&plain, "image-generation", T::Auto, true, true},
           Case{&plain, "wander", T::Auto, true, false},
           Case{&qwen, "wander", T::Required, true, false},
           Case{&plain, "Team", T::Auto, false, true},  // exact texts only
       }) {
    EXPECT_EQ(c.profile->turn_policy(c.mode, c.choice), (ProviderTurnPolicy{c.disable, c.fallback}))
        << c.profile->provider_key << " " << c.mode;
  }
}

TEST(ApplyDisableThinkingParameter, EditsTheBodyByParameter) {
  struct Case {
    DisableThinkingParameter parameter;
    Json expected;
  };
  for (const auto& c : {
           Case{DisableThinkingParameter::none, Json{{"enable_thinking", true}, {"model", "m"}}},
           Case{DisableThinkingParameter::enable_thinking_flag, Json{{"enable_thinking", false}, {"model", "m"}}},
           Case{DisableThinkingParameter::thinking_object,
                Json{{"enable_thinking", true}, {"model", "m"}, {"thinking", {{"type", "disabled"}}}}},
       }) {
    ProviderProfile profile;
    profile.disable_thinking_parameter = c.parameter;
    // enable_thinking starts as true, so the flag row proves an overwrite. The thinking_object row
    // leaves it true and adds its own object beside it.
    Json body{{"enable_thinking", true}, {"model", "m"}};
    profile.apply_disable_thinking_parameter(body);
    EXPECT_EQ(body, c.expected);
  }
  ProviderProfile object_profile;
  object_profile.disable_thinking_parameter = DisableThinkingParameter::thinking_object;
  // An existing thinking object is replaced whole, not merged: the budget of 100 must be gone
  // afterwards.
  Json body{{"thinking", {{"type", "enabled"}, {"budget", 100}}}};
  object_profile.apply_disable_thinking_parameter(body);
  EXPECT_EQ(body, (Json{{"thinking", {{"type", "disabled"}}}}));
}

TEST(ModelConfigValue, CopiesRouteFieldsUnchanged) {
  auto route = route_of(" openai ", "https://x/v1/", " m ");
  // Blanks and the trailing slash survive here, unlike in the provider key. A route without a key
  // still writes apiKey as null, while reasoningEffort is left out until it has a value.
  EXPECT_EQ(model_config_value_from_resolved(route),
            (Json{{"apiKey", nullptr}, {"baseURL", "https://x/v1/"}, {"modelName", " m "}, {"protocol", " openai "}}));
  route.api_key = "sk-1";
  route.reasoning_effort = "high";
  EXPECT_EQ(model_config_value_from_resolved(route),
            (Json{{"apiKey", "sk-1"},
                  {"baseURL", "https://x/v1/"},
                  {"modelName", " m "},
                  {"protocol", " openai "},
                  {"reasoningEffort", "high"}}));
}

}  // namespace
}  // namespace vantor::provider_compat
