#include "interactive_runtime/messages/attachment_delivery.h"

#include <sys/stat.h>

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "interactive_runtime_shared/canonical_messages.h"
#include "persistence/written_files.h"

namespace vantor::interactive_runtime {

namespace {

using interactive_runtime_shared::canonical_text_message;
using interactive_runtime_shared::interactive_attachment_kind;

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kDirectInputMode = "direct-input";

constexpr std::array<std::string_view, 5> kDirectImageMimeTypes = {"image/jpeg", "image/webp", "image/jpg",
                                                                   "image/png", "image/gif"};
constexpr std::array<std::string_view, 10> kOpenAiVisionModelMarks = {
    "gpt-4o", "gpt-4.1", "gpt-4.5", "gpt-5", "vision", "-vl", "qwen3.5", "qwen-3.5", "qwen-vl", "omni"};
constexpr std::array<std::string_view, 5> kAnthropicVisionModelMarks = {"claude-3", "claude-4", "sonnet", "opus",
                                                                        "haiku"};
constexpr std::array<std::string_view, 6> kGeminiDirectKinds = {"text",  "image",  "audio",
                                                                 "video", "binary", "document"};

// The paths, URLs and ids by which a tool can reach the file, most direct first.
constexpr std::array<std::string_view, 8> kToolReferenceKeys = {
    "absolutePath", "originalAbsolutePath", "workspaceRelativePath", "toolPath",
    "relativePath", "localUrl",             "inlineDataUrl",         "attachmentId"};

std::string attachment_name_or(const Json& attachment, std::string_view fallback) {
  auto name = interactive_attachment_string_field(attachment, "name");
  return name ? *name : std::string(fallback);
}

std::optional<std::string> first_attachment_field(const Json& attachment,
                                                  std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto value = interactive_attachment_string_field(attachment, key)) return value;
  }
  return std::nullopt;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& marks) {
  for (std::string_view mark : marks) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& values) {
  for (std::string_view value : values) {
    if (text == value) return true;
  }
  return false;
}

// The decoded-size room the protocol gives the kind; nothing when it takes none.
std::optional<std::uint64_t> direct_input_limit(std::string_view protocol, std::string_view kind) {
  if (protocol == "openai" || protocol == "anthropic") {
    if (kind == "image") return kDirectImageInputLimitBytes;
    return std::nullopt;
  }
  if (protocol == "gemini") return kind == "image" ? kDirectImageInputLimitBytes : kDirectMediaInputLimitBytes;
  return std::nullopt;
}

struct InlineDataUrl {
  std::string mime_type;
  std::string data;
};

// An RFC 2397 data URL with a base64 marker and non-empty data; nothing otherwise.
std::optional<InlineDataUrl> parse_inline_data_url(std::string_view url) {
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = url.substr(0, comma);
  if (header.size() < 5 || !header.starts_with("data:")) return std::nullopt;
  std::vector<std::string_view> segments;
  std::string_view rest = header.substr(5);
  while (true) {
    const std::size_t semicolon = rest.find(';');
    segments.push_back(rest.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  bool has_base64_marker = false;
  for (std::string_view segment : segments) {
    if (equals_ignore_ascii_case(segment, "base64")) has_base64_marker = true;
  }
  if (!has_base64_marker) return std::nullopt;
  const std::string_view data = trim_text(url.substr(comma + 1));
  if (data.empty()) return std::nullopt;
  const std::string_view mime = trim_text(segments.front());
  return InlineDataUrl{mime.empty() ? std::string(kOctetStream) : std::string(mime), std::string(data)};
}

// Decoded bytes of Base64 text judged from its length and padding alone.
std::uint64_t estimated_base64_decoded_size(std::string_view text) {
  const std::uint64_t whole = static_cast<std::uint64_t>(text.size()) * 3 / 4;
  std::uint64_t padding = 0;
  if (text.size() >= 2 && text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  return whole > padding ? whole - padding : 0;
}

Json direct_input_payload(std::string base64_data, std::string kind, std::string mime_type, std::string name) {
  return Json{{"base64Data", std::move(base64_data)},
              {"kind", std::move(kind)},
              {"mimeType", std::move(mime_type)},
              {"name", std::move(name)}};
}

std::string media_label_for_kind(std::string_view kind) {
  if (kind == "image") return "图片";
  if (kind == "audio") return "音频";
  if (kind == "video") return "视频";
  return "媒体";
}

std::string multimodal_fallback_note(std::string_view model, std::string_view kind) {
  const std::string_view trimmed_model = trim_text(model);
  const std::string model_text =
      trimmed_model.empty() ? std::string("当前模型") : fmt::format("当前模型 `{}`", trimmed_model);
  const std::string label = media_label_for_kind(kind);
  return fmt::format(
      "{0} 不支持直接接收{1}多模态输入，本轮已自动降级为普通文字消息。不要声称已经看过该{1}的真实视觉/音视频内容；"
      "如果任务必须基于原始{1}分析，请明确告诉用户切换到支持该媒体类型输入的多模态模型。",
      model_text, label);
}

// The fallback note of an attachment that was not sent directly, when one is due.
std::optional<std::string> attachment_fallback_note(const Json& attachment, std::string_view kind,
                                                    std::string_view protocol, std::string_view model) {
  const Json* requires_multimodal = json_member(&attachment, "requiresMultimodal");
  const bool multimodal = kind == "image" || kind == "audio" || kind == "video" ||
                          (requires_multimodal != nullptr && requires_multimodal->is_boolean() &&
                           requires_multimodal->get<bool>());
  if (!multimodal) return std::nullopt;
  bool due = interactive_attachment_string_field(attachment, "multimodalFallbackReason").has_value();
  if (!due && interactive_attachment_delivery_mode(attachment) == kDirectInputMode) {
    const auto mime = interactive_attachment_string_field(attachment, "mimeType");
    due = !interactive_model_supports_direct_attachment(protocol, model, kind,
                                                        mime ? std::string_view(*mime) : kOctetStream);
  }
  if (!due) return std::nullopt;
  return multimodal_fallback_note(model, kind);
}

constexpr std::string_view kMediaToolVideoGuidance =
    "如果用户要求识别字幕、提取字幕、转录、SRT、VTT、口播文字或字幕文件，第一次工具调用必须是 "
    "`Operate(resource=\"media\", operation=\"transcribe\", input={\"sourcePath\":\"该路径\",\"format\":\"srt\"})`；"
    "附件路径已由宿主解析，不要先用 `Read`、`List`、`Search`、`bash`、`shell`、`cli_runtime`、目录列表、`meta.json` "
    "或文案元数据确认文件。不要用 `video.analyze` 或 `speech_extract` 代替字幕/ASR。只有当任务需要理解画面、镜头、"
    "视觉内容、精彩片段或智能剪辑策略时，才调用 `Operate(resource=\"video\", operation=\"analyze\", "
    "input={\"toolPath\":\"该路径\",\"mode\":\"summary\",\"instruction\":\"按用户要求分析视频\"})`。"
    "若用户要求剪辑、切片、拼接、静音、变速、裁切或导出该视频，应调用 `Operate(resource=\"media\", operation=\"edit\", "
    "input={\"sourcePath\":\"该路径\",\"operations\":[...]})` 直接产出剪辑文件，不要只生成 ffmpeg 命令或声称无法本地剪辑。";

std::string workspace_attachment_note(const Json& attachment, std::string_view prefix, std::string_view name,
                                      std::string_view kind, std::string_view path) {
  const Json* plan = json_member(&attachment, "deliveryPlan");
  std::optional<std::string> plan_mode;
  if (plan != nullptr && plan->is_object()) plan_mode = interactive_attachment_string_field(*plan, "mode");
  const std::string mode = plan_mode ? *plan_mode : std::string("workspace-tool");

  std::string guidance;
  std::string extra;
  if (mode == "media-tool" && kind == "video") {
    guidance = kMediaToolVideoGuidance;
    extra = fmt::format(
        " 字幕/转录具体调用：`Operate(resource=\"media\", operation=\"transcribe\", "
        "input={{\"sourcePath\":\"{0}\",\"format\":\"srt\"}})`；画面分析具体调用：`Operate(resource=\"video\", "
        "operation=\"analyze\", input={{\"toolPath\":\"{0}\",\"mode\":\"summary\",\"instruction\":\"按用户要求分析视频\"}})`。",
        path);
  } else if (mode == "media-tool") {
    guidance = "优先使用对应的媒体、转写或视频处理工具读取真实媒体内容；如果当前工具面没有这类能力，必须先说明无法直接分析原始媒体。";
  } else if (mode == "document-tool") {
    guidance = "优先使用文档解析/知识库导入工具抽取正文；如果只能使用 workspace.read，先读取并如实说明无法解析的格式边界。";
  } else {
    guidance = "先调用 `Read(path=\"workspace://...\")` 或相关 workspace 工具读取。";
  }
  return fmt::format(
      "{}本轮还附带了一个未直接嵌入模型的附件：文件名 `{}`，类型 `{}`，工作区路径 `{}`，处理方式 `{}`。"
      "如果任务依赖它的真实内容，{}{} 不要假装已经看过文件内容。",
      prefix, name, kind, path, mode, guidance, extra);
}

std::string local_path_attachment_note(std::string_view prefix, std::string_view name, std::string_view kind,
                                       std::string_view path) {
  return fmt::format(
      "{}本轮还附带了一个未直接嵌入模型的附件：文件名 `{}`，类型 `{}`，本地路径 `{}`。当前 runtime "
      "若不能直接访问该路径，必须先明确说明需要把文件纳入工作区或改用支持直传的输入链路；不要假装已经读取内容。",
      prefix, name, kind, path);
}

// The file at `path` as a payload when it is non-empty and within `limit`; nothing
// otherwise; the system's error when it cannot be examined or read.
Result<std::optional<Json>> direct_input_payload_from_file(const std::string& path, std::uint64_t limit,
                                                           std::string kind, std::string mime_type,
                                                           std::string name) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(last_os_error());
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  if (size == 0 || size > limit) return std::optional<Json>();
  auto bytes = persistence::read_file_bytes(path);
  if (!bytes) return fail(bytes.error());
  // The file may have changed between the two looks; what was read decides.
  if (bytes->empty() || bytes->size() > limit) return std::optional<Json>();
  return std::optional<Json>(
      direct_input_payload(encode_base64(*bytes), std::move(kind), std::move(mime_type), std::move(name)));
}

}  // namespace

std::string interactive_attachment_delivery_mode(const Json& attachment) {
  auto mode = interactive_attachment_string_field(attachment, "deliveryMode");
  return mode ? ascii_lower(*mode) : std::string();
}

std::optional<std::string> interactive_attachment_string_field(const Json& attachment, std::string_view key) {
  return payload_string(attachment, key);
}

bool interactive_model_supports_direct_attachment(std::string_view protocol, std::string_view model,
                                                  std::string_view kind, std::string_view mime_type) {
  if (protocol == "openai" || protocol == "anthropic") {
    if (kind != "image") return false;
  } else if (protocol == "gemini") {
    if (!is_one_of(kind, kGeminiDirectKinds)) return false;
  } else {
    return false;
  }
  const std::string folded_model = ascii_lower(trim_text(model));
  const std::string folded_mime = ascii_lower(trim_text(mime_type));
  if (folded_model.empty()) return false;
  if (protocol == "gemini") return true;
  if (!is_one_of(folded_mime, kDirectImageMimeTypes)) return false;
  if (protocol == "openai") return contains_any(folded_model, kOpenAiVisionModelMarks);
  return contains_any(folded_model, kAnthropicVisionModelMarks);
}

Result<std::optional<Json>> interactive_attachment_direct_input_payload(const Json& attachment,
                                                                        std::string_view protocol,
                                                                        std::string_view model) {
  if (interactive_attachment_delivery_mode(attachment) != kDirectInputMode) return std::optional<Json>();
  std::string kind = interactive_attachment_kind(attachment);

  std::optional<InlineDataUrl> data_url;
  if (auto url = interactive_attachment_string_field(attachment, "inlineDataUrl")) {
    data_url = parse_inline_data_url(*url);
  }
  std::optional<std::string> base64_text =
      data_url ? std::optional<std::string>(data_url->data) : interactive_attachment_string_field(attachment, "base64Data");

  std::string mime_type;
  if (auto mime = interactive_attachment_string_field(attachment, "mimeType")) {
    mime_type = std::move(*mime);
  } else if (data_url) {
    mime_type = data_url->mime_type;
  } else {
    mime_type = kOctetStream;
  }

  if (!interactive_model_supports_direct_attachment(protocol, model, kind, mime_type)) return std::optional<Json>();
  const auto limit = direct_input_limit(protocol, kind);
  if (!limit) return std::optional<Json>();
  std::string name = attachment_name_or(attachment, "attachment");

  if (base64_text) {
    const std::string_view trimmed = trim_text(*base64_text);
    if (trimmed.empty()) return std::optional<Json>();
    const std::uint64_t estimate = estimated_base64_decoded_size(trimmed);
    if (estimate == 0 || estimate > *limit) return std::optional<Json>();
    return std::optional<Json>(
        direct_input_payload(std::string(trimmed), std::move(kind), std::move(mime_type), std::move(name)));
  }

  auto path = first_attachment_field(attachment, {"absolutePath", "originalAbsolutePath"});
  if (!path) return std::optional<Json>();
  return direct_input_payload_from_file(*path, *limit, std::move(kind), std::move(mime_type), std::move(name));
}

std::optional<std::string> interactive_attachment_tool_reference_note(const Json& attachment) {
  std::optional<std::string> reference;
  for (std::string_view key : kToolReferenceKeys) {
    if ((reference = interactive_attachment_string_field(attachment, key))) break;
  }
  if (!reference) return std::nullopt;
  const std::string kind = interactive_attachment_kind(attachment);
  std::string_view guidance;
  if (kind == "image") {
    guidance =
        "如果后续调用 image.generate/video.generate/media.edit 且任务需要参考这张图，必须在对应工具 input 里显式传 "
        "`referenceImages`，例如 `referenceImages:[\"该引用\"]`。如果用户目标不需要该附件，不要传；如果有多个附件，按用户目标选择。";
  } else if (kind == "video") {
    guidance =
        "如果后续调用 video.analyze/media.transcribe/media.edit 且任务需要这个视频，必须在对应工具 input 里显式传 "
        "`sourcePath` 或 `toolPath`。如果用户目标不需要该附件，不要传；如果有多个附件，按用户目标选择。";
  } else {
    guidance = "如果后续工具调用需要这个附件，必须在对应工具 input 里显式传该引用。不要只在自然语言里提到附件。";
  }
  return fmt::format("可用附件资源：文件名 `{}`，类型 `{}`，工具引用 `{}`。{}", attachment_name_or(attachment, "attachment"),
                     kind, *reference, guidance);
}

std::string interactive_history_attachment_note(const Json& attachment, bool delivered_directly) {
  const std::string name = attachment_name_or(attachment, "attachment");
  const std::string kind = interactive_attachment_kind(attachment);
  const std::string_view label = delivered_directly ? "已直接输入给模型" : "需通过工具读取";
  if (kind == "image") {
    if (auto note = interactive_attachment_tool_reference_note(attachment)) {
      return fmt::format("附件：`{}`（image，{}）。{}", name, label, *note);
    }
  }
  if (kind == "video" && !delivered_directly) {
    if (auto path = first_attachment_field(attachment, {"workspaceRelativePath", "toolPath", "relativePath"})) {
      return fmt::format(
          "附件：`{0}`（video，字幕/SRT/转录的第一次工具调用必须是 `Operate(resource=\"media\", operation=\"transcribe\", "
          "input={{\"sourcePath\":\"{1}\",\"format\":\"srt\"}})`；附件路径已解析，不要先用 "
          "Read/List/Search/bash/shell/cli_runtime/meta.json/目录列表确认文件；只有画面/镜头/视觉分析才调用 "
          "`Operate(resource=\"video\", operation=\"analyze\", "
          "input={{\"toolPath\":\"{1}\",\"mode\":\"summary\",\"instruction\":\"按用户要求分析视频\"}})`；剪辑调用 "
          "`Operate(resource=\"media\", operation=\"edit\", input={{\"sourcePath\":\"{1}\",\"operations\":[...]}})`）",
          name, *path);
    }
  }
  return fmt::format("附件：`{}`（{}，{}）", name, kind, label);
}

Result<CurrentMessageAttachments> deliver_current_message_attachments(const Json& attachments,
                                                                      std::string_view protocol,
                                                                      std::string_view model) {
  CurrentMessageAttachments delivered;
  auto deliver_one = [&](const Json& attachment) -> Result<void> {
    if (auto note = interactive_attachment_tool_reference_note(attachment)) {
      delivered.prompt_notes.push_back(std::move(*note));
    }
    auto payload = interactive_attachment_direct_input_payload(attachment, protocol, model);
    if (!payload) return fail(payload.error());
    if (*payload) {
      delivered.direct_payloads.push_back(std::move(**payload));
      delivered.history_notes.push_back(interactive_history_attachment_note(attachment, true));
      return {};
    }

    const std::string name = attachment_name_or(attachment, "attachment");
    const std::string kind = interactive_attachment_kind(attachment);
    const auto fallback = attachment_fallback_note(attachment, kind, protocol, model);
    const std::string prefix = fallback ? *fallback + "\n\n" : std::string();
    if (auto workspace_path = interactive_attachment_string_field(attachment, "workspaceRelativePath")) {
      delivered.prompt_notes.push_back(workspace_attachment_note(attachment, prefix, name, kind, *workspace_path));
    } else if (auto absolute_path = interactive_attachment_string_field(attachment, "absolutePath")) {
      delivered.prompt_notes.push_back(local_path_attachment_note(prefix, name, kind, *absolute_path));
    }
    delivered.history_notes.push_back(interactive_history_attachment_note(attachment, false));
    return {};
  };

  if (attachments.is_array()) {
    for (const Json& attachment : attachments) {
      if (auto done = deliver_one(attachment); !done) return fail(done.error());
    }
  } else if (auto done = deliver_one(attachments); !done) {
    return fail(done.error());
  }
  return delivered;
}

void append_runtime_tool_media_attachments(std::vector<Json>& prompt_messages,
                                           std::vector<Json>& canonical_messages, const Json& tool_result,
                                           std::string_view protocol, std::string_view model) {
  std::vector<const Json*> offered;
  auto collect = [&](const Json* list) {
    if (list == nullptr || !list->is_array()) return;
    for (const Json& attachment : *list) offered.push_back(&attachment);
  };
  collect(json_member(&tool_result, "llmInputAttachments"));
  collect(json_member(json_member(&tool_result, "data"), "llmInputAttachments"));

  for (const Json* attachment : offered) {
    const std::string name = attachment_name_or(*attachment, "knowledge-attachment");
    const std::string kind = interactive_attachment_kind(*attachment);
    const auto found_path = first_attachment_field(*attachment, {"workspaceRelativePath", "path", "absolutePath"});
    const std::string path = found_path ? *found_path : std::string("<unknown>");

    auto payload = interactive_attachment_direct_input_payload(*attachment, protocol, model);
    if (payload && *payload) {
      prompt_messages.push_back(Json{
          {"role", "user"},
          {"content", fmt::format("上一个工具结果提供了知识库媒体附件 `{}`（{}，路径 `{}`）。请直接分析这个附件的真实内容，"
                                  "并结合已有上下文回答。",
                                  name, kind, path)},
          {"input_attachment", std::move(**payload)}});
      canonical_messages.push_back(canonical_text_message(
          "user", fmt::format("知识库媒体附件：`{}`（{}，已直接输入给模型，路径 `{}`）", name, kind, path)));
      continue;
    }
    // Unsupported, too large, not marked for direct input or unreadable: the model is
    // told the same in every case.
    const std::string label = media_label_for_kind(kind);
    Json fallback = canonical_text_message(
        "user",
        fmt::format("工具结果包含知识库媒体附件 `{0}`（{1}，路径 `{2}`），但当前模型 `{3}` 不支持直接接收该{4}多模态输入，"
                    "已降级为普通文字上下文。不要声称已经看过该{4}的真实内容；如果用户的问题必须基于原始{4}分析，"
                    "请明确说明需要切换到支持该媒体类型输入的多模态模型。",
                    name, kind, path, trim_text(model), label));
    prompt_messages.push_back(fallback);
    canonical_messages.push_back(std::move(fallback));
  }
}

}  // namespace vantor::interactive_runtime
