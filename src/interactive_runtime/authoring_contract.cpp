// src/interactive_runtime/authoring_contract.cpp
#include "interactive_runtime/authoring_contract.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "helpers/relative_paths.h"
#include "interactive_runtime/tools/structured_results.h"
#include "interactive_runtime/tools/tool_call_executor.h"
#include "interactive_runtime_shared/prompt_sections.h"
#include "interactive_runtime_shared/tool_results.h"
#include "persistence/store_access.h"
#include "session_runtime/bundles.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::interactive_runtime {

namespace shared = interactive_runtime_shared;

namespace {

constexpr std::string_view kWriteCurrentPath = "manuscripts://current";
constexpr std::string_view kContentNotSaved = "内容已生成但尚未保存";

const Json& save_result_base(const Json& result) {
  if (result.is_object()) {
    if (auto data = result.find("data"); data != result.end()) return *data;
  }
  return result;
}

// A JSON integer within the signed 64-bit range; floats and larger values do not count.
std::optional<std::int64_t> contract_signed_integer(const Json& base, std::string_view key) {
  if (!base.is_object()) return std::nullopt;
  auto found = base.find(std::string(key));
  if (found == base.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

std::string contract_lower(std::string_view text) { return ascii_lower(trim_text(text)); }

std::string argument_text(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return {};
  auto found = arguments.find(std::string(key));
  if (found == arguments.end()) return {};
  return normalize_string(*found).value_or("");
}

bool starts_with_text(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool is_saved_summary(std::string_view answer) {
  const std::string lower = ascii_lower(answer);
  if (lower.find("运行总结") == std::string::npos || lower.find("稿件链接") == std::string::npos) return false;
  return lower.find("稿件已保存") != std::string::npos || lower.find("已完成创作并保存") != std::string::npos ||
         lower.find(kWriteCurrentPath) != std::string::npos;
}

std::string join_steps(const std::vector<std::string>& steps) {
  std::string joined;
  for (std::size_t index = 0; index < steps.size(); ++index) {
    if (index > 0) joined += "、";
    joined += steps[index];
  }
  return joined;
}

}  // namespace

std::optional<std::string> manuscript_save_result_content(const Json& result) {
  const Json& base = save_result_base(result);
  static const std::vector<std::vector<std::string>> kPaths = {
      {"content"}, {"body"}, {"markdown"}, {"result", "content"}, {"result", "body"}, {"result", "markdown"},
      {"result", "script", "body"}, {"result", "script", "content"}};
  for (const auto& path : kPaths) {
    const Json* node = &base;
    for (const auto& key : path) {
      if (!node->is_object()) {
        node = nullptr;
        break;
      }
      auto found = node->find(key);
      if (found == node->end()) {
        node = nullptr;
        break;
      }
      node = &*found;
    }
    if (node && node->is_string()) {
      auto text = trim_text(node->get_ref<const std::string&>());
      if (!text.empty()) return std::string(text);
    }
  }
  return std::nullopt;
}

bool manuscript_save_result_has_content(const Json& result) {
  const Json& base = save_result_base(result);
  auto bytes = contract_signed_integer(base, "savedBytes");
  if (!bytes) bytes = contract_signed_integer(base, "saved_bytes");
  if (bytes && *bytes > 0) return true;
  return manuscript_save_result_content(result).has_value();
}

chat_turn::InteractiveExecutionContract read_interactive_execution_contract(AppState& state,
                                                                         std::string_view session_id) {
  auto contract = persistence::with_store(state, [&](const store::AppStore& store) {
    const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, session_id);
    return session && session->metadata ? chat_turn::interactive_execution_contract_from_metadata(*session->metadata)
                                        : chat_turn::InteractiveExecutionContract{};
  });
  return contract ? *contract : chat_turn::InteractiveExecutionContract{};
}

AuthoringContractTurn::AuthoringContractTurn(const state::AppHandle& app, AppState& state,
                                             std::optional<std::string> session_id, std::string runtime_mode)
    : app_(app), state_(state), session_id_(std::move(session_id)), runtime_mode_(std::move(runtime_mode)) {}

bool AuthoringContractTurn::active() const { return contract_.active(); }

void AuthoringContractTurn::clear_contract_metadata() {
  // The contract stays if this write fails; the next turn enforces it again.
  (void)persistence::with_store_mut(state_, [&](store::AppStore& store) {
    if (store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, *session_id_)) {
      if (session->metadata && session->metadata->is_object()) {
        chat_turn::clear_interactive_execution_contract_metadata(*session->metadata);
      }
      session->updated_at = now_iso();
    }
  });
}

std::optional<std::string> AuthoringContractTurn::start() {
  if (!session_id_) return std::nullopt;
  auto has_contract = persistence::with_store(state_, [&](const store::AppStore& store) {
    const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, *session_id_);
    return session && session->metadata && chat_turn::metadata_has_interactive_execution_contract(*session->metadata);
  });
  if (has_contract && *has_contract) {
    // The history is looked at where it is held; the contract is cleared after the read,
    // which must not take the store lock.
    bool written = false;
    (void)session_runtime::read_session_bundle_messages(
        state_, *session_id_, [&](const std::vector<Json>& history, std::uint64_t) {
          for (const auto& message : history) {
            if (!message.is_object() || message.value("role", "") != "tool" ||
                message.value("tool_name", "") != "workflow") {
              continue;
            }
            auto content = message.find("content");
            if (content == message.end() || !content->is_string()) continue;
            Json parsed = Json::parse(content->get_ref<const std::string&>(), nullptr, false);
            if (!parsed.is_object() || parsed.value("ok", Json()) != Json(true)) continue;
            if (payload_string(parsed, "action") != "manuscripts.writeCurrent") continue;
            if (!manuscript_save_result_has_content(parsed)) continue;
            written = true;
            break;
          }
        });
    if (written) clear_contract_metadata();
  }
  contract_ = read_interactive_execution_contract(state_, *session_id_);
  if (!active()) return std::nullopt;

  std::vector<std::string> pieces = {"当前任务是执行型创作任务，不要先输出计划、承诺或阶段说明。",
                                     "先直接发起真实工具调用，完成必要读取/保存后再给最终回复。"};
  if (contract_.require_source_read) pieces.emplace_back("必须先读取素材目录中的真实文件内容。");
  if (contract_.require_profile_read) pieces.emplace_back("必须先读取 AI 用户档案。");
  if (contract_.require_save) {
    std::string target = !contract_.save_artifact            ? "目标稿件"
                         : *contract_.save_artifact == "folder" ? "文件夹稿件"
                                                                : *contract_.save_artifact;
    pieces.push_back(fmt::format(
        "必须先调用 `Write(path=\"manuscripts://current\", content=\"完整正文\")` 把完整内容保存到 {}，再汇报结果。",
        target));
    pieces.emplace_back(
        "正文只能作为 Write 工具参数提交，不要把整篇正文作为最终可见回复打印出来；保存成功后的最终回复只给运行总结和稿件链接。");
  }
  if (contract_.require_voice_speech) {
    pieces.emplace_back(
        "当前是音频生成任务，最终必须调用 `voice.speech` 并确认成功生成音频后再给最终回复。若当前模型、语气设计或输入格式需要技能、资源或配置，请先调用相应工具完成准备，再调用 `voice.speech`。");
  }
  std::string notice;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    if (index > 0) notice += ' ';
    notice += pieces[index];
  }
  return notice;
}

std::optional<std::string> AuthoringContractTurn::manuscript_binding() const {
  if (!session_id_) return std::nullopt;
  auto binding = persistence::with_store(state_, [&](const store::AppStore& store) -> std::optional<std::string> {
    if (const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, *session_id_)) {
      if (!session->metadata || !session->metadata->is_object()) return std::nullopt;
      const Json& metadata = *session->metadata;
      std::optional<std::string> intent;
      if (auto found = metadata.find("intent"); found != metadata.end()) {
        intent = found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
      } else if (auto hints = metadata.find("taskHints"); hints != metadata.end() && hints->is_object()) {
        if (auto hinted = hints->find("intent"); hinted != hints->end() && hinted->is_string()) {
          intent = hinted->get<std::string>();
        }
      }
      if (intent != "manuscript_creation") return std::nullopt;
      auto project = payload_string(metadata, "currentAuthoringProjectPath");
      auto content = payload_string(metadata, "currentAuthoringContentPath");
      if (!project || !content) return std::nullopt;
      return project;
    }
    return std::nullopt;
  });
  return binding ? *binding : std::nullopt;
}

void AuthoringContractTurn::record_save(const Json& result) {
  progress_.saved = true;
  if (auto path = chat_turn::manuscript_save_result_path(result); path && !path->empty()) {
    progress_.saved_path = helpers::normalize_relative_path(*path);
  }
  if (auto content = manuscript_save_result_content(result)) progress_.saved_text = *content;
}

void AuthoringContractTurn::observe_success(const InteractiveToolCall& call, const Json& result) {
  const std::string action_key = normalized_app_cli_action_key(call.arguments);
  const std::string command = contract_lower(argument_text(call.arguments, "command"));

  if (contract_.require_voice_speech && result.is_object() && result.value("ok", Json()) == Json(true)) {
    const std::string result_action =
        result.contains("action") ? normalize_string(result["action"]).value_or("") : "";
    if (action_key == "voicespeech" || result_action == "voice.speech" || call.name == "voice.speech") {
      progress_.speech_generated = true;
    }
  }
  if (contract_.require_save && manuscript_save_result_has_content(result)) {
    const bool write_current =
        action_key == "manuscriptswritecurrent" ||
        (call.name == "Write" &&
         ascii_lower(trim_text(argument_text(call.arguments, "path"))) == kWriteCurrentPath);
    if (write_current) record_save(result);
  }
  if (call.name == "resource") {
    const std::string action = ascii_lower(shared::tool_action_name(call.arguments).value_or(""));
    if (contract_.require_source_read &&
        (action == "read" || action == "workspace.read" || action == "knowledge.read")) {
      progress_.source_read = true;
    }
    if (contract_.require_profile_read && (action == "read" || action == "workspace.read")) {
      std::string path = argument_text(call.arguments, "path");
      std::replace(path.begin(), path.end(), '\\', '/');
      path = ascii_lower(path);
      if (path == "kestrix/profile" || path.starts_with("kestrix/profile/")) progress_.profile_read = true;
    }
  }
  if (call.name == "workflow") {
    if (contract_.require_profile_read &&
        (action_key == "kestrixprofileread" || action_key == "kestrixprofilebundle" ||
         starts_with_text(command, "kestrix profile-read") || starts_with_text(command, "kestrix profile-bundle"))) {
      progress_.profile_read = true;
    }
    if (contract_.require_save &&
        (starts_with_text(command, "manuscripts write") || action_key == "manuscriptswritecurrent") &&
        manuscript_save_result_has_content(result)) {
      bool counts = true;
      if (contract_.save_artifact) {
        const std::string& artifact = *contract_.save_artifact;
        counts = command.find("." + artifact) != std::string::npos;
        if (!counts) {
          if (auto path = chat_turn::manuscript_save_result_path(result)) counts = path->ends_with(artifact);
        }
      }
      if (counts) record_save(result);
    }
    if (session_id_ && !project_created_note_ &&
        (starts_with_text(command, "manuscripts create-project") || action_key == "manuscriptscreateproject")) {
      if (auto binding = manuscript_binding()) {
        const Json& base = save_result_base(result);
        std::string project = payload_string(base, "projectPath").value_or(*binding);
        project_created_note_ = fmt::format(
            "当前写稿工程已创建并绑定为 `{}`。下一步直接调用 `Write(path=\"manuscripts://current\", "
            "content=\"<最终标题和完整正文>\")` 保存可直接发布的内容。不要重新创建工程，不要重复传 "
            "path，不要展开描述工程内部文件结构，也不要把整篇正文作为普通回复打印出来；保存成功后的最终回复只给运行总结和稿件链接。"
            "如果这次仍然无法形成有效的 tool payload，只能明确说明“内容已生成但尚未保存”。",
            project);
      }
    }
  }
}

void AuthoringContractTurn::observe_failure(const InteractiveToolCall& call, const std::string& error) {
  if (call.name != "workflow" || save_retry_note_) return;
  Json parsed = Json::parse(error, nullptr, false);
  if (!parsed.is_object()) return;
  auto code = parsed.find("error");
  if (code == parsed.end() || !code->is_object()) return;
  auto code_text = code->find("code");
  if (code_text == code->end() || !code_text->is_string()) return;
  const std::string& value = code_text->get_ref<const std::string&>();
  if (value != "ACTION_REQUIRED" && value != "MISSING_OPERATE_FIELDS" && value != "MANUSCRIPT_WRITE_REQUIRES_WRITE") {
    return;
  }
  if (auto binding = manuscript_binding()) {
    save_retry_note_ = fmt::format(
        "你刚才没有完成有效保存。当前写稿工程已经绑定为 `{}`。下一步直接调用 `Write(path=\"manuscripts://current\", "
        "content=\"<最终标题和完整正文>\")` 保存内容；不要再次发送空的 Operate，也不要用 Operate "
        "写正文，不要重新创建工程，不要把整篇正文作为普通回复打印出来。如果仍然无法调用成功，只能明确说明“内容已生成但尚未保存”。",
        *binding);
  }
}

std::vector<std::string> AuthoringContractTurn::take_round_notes() {
  std::vector<std::string> notes;
  if (project_created_note_) notes.push_back(std::move(*project_created_note_));
  if (save_retry_note_) notes.push_back(std::move(*save_retry_note_));
  project_created_note_.reset();
  save_retry_note_.reset();
  return notes;
}

Result<FinalAnswerStep> AuthoringContractTurn::finish_answer_steps(std::string& text,
                                                                   const std::string& model_content,
                                                                   std::optional<std::string>& correction) {
  const auto binding = manuscript_binding();
  bool skip_missing_check = false;
  if (binding && contract_.require_save && !progress_.saved && !trim_text(text).empty() && !is_saved_summary(text)) {
    std::optional<std::string_view> session_view;
    if (session_id_) session_view = *session_id_;
    auto saved = execute_interactive_tool_call(app_, state_, runtime_mode_, session_view, std::nullopt, "Write",
                                               Json{{"path", kWriteCurrentPath}, {"content", text}});
    if (!saved) {
      append_debug_log_state(
          state_, fmt::format("[runtime][authoring][{}] auto-save failed: {}", session_id_.value_or(runtime_mode_),
                              shared::text_snippet(saved.error().message(), 240)));
      if (text.find(kContentNotSaved) == std::string::npos) {
        text += fmt::format("\n\n内容已生成但尚未保存（自动保存失败：{}）。", shared::text_snippet(saved.error().message(), 120));
      }
      skip_missing_check = true;
    } else {
      progress_.saved = true;
      progress_.saved_path = *binding;
      progress_.saved_text = text;
      text = chat_turn::authoring_saved_final_summary(*binding, text);
    }
  }
  if (!skip_missing_check) {
    const auto missing = contract_.missing_steps(progress_);
    if (!missing.empty()) {
      if (corrections_ >= 2) {
        finalize_interactive_runtime_state(state_, session_id_, model_content,
                                           "required tool execution was not completed");
        return fail(ErrorKind::incomplete,
                    "interactive runtime ended before completing required execution steps: " + join_steps(missing));
      }
      correction = fmt::format(
          "当前任务还没有完成这些必需动作：{}。不要继续口头描述“我会去做”或“接下来要做什么”。现在直接发起真实工具调用补齐这些动作，完成后再输出最终结果。",
          join_steps(missing));
      ++corrections_;
      return FinalAnswerStep::another_round;
    }
  }
  if (contract_.require_save && progress_.saved) {
    const std::string summarised = progress_.saved_text.value_or(text);
    if (binding) {
      text = chat_turn::authoring_saved_final_summary(*binding, summarised);
    } else if (progress_.saved_path) {
      text = chat_turn::authoring_saved_final_summary(*progress_.saved_path, summarised);
    } else {
      auto body = trim_text(text);
      auto first = text.find_first_not_of(" \t\r\n");
      if (text.size() > 600 || (first != std::string::npos && text[first] == '#')) text = std::string(body);
    }
  }
  return FinalAnswerStep::finish;
}

void AuthoringContractTurn::complete() {
  if (!session_id_ || !active()) return;
  if (contract_.missing_steps(progress_).empty()) clear_contract_metadata();
}

}  // namespace vantor::interactive_runtime
