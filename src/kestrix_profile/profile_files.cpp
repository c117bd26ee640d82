/*
 * Creates, reads and replaces the files of a space's profile folder, and controls when other
 * threads may reach it. `kestrix_profile_root` is the common entry: it first waits while a
 * process-wide hold is set, then creates the folder and returns its path. Writers next take the
 * folder lock and replace whole files. `ensure_kestrix_profile_files` fills in missing defaults
 * and keeps BOOTSTRAP.md present exactly as long as onboarding is open, so the load and update
 * functions call it first. The hold is set before the defaults are written and must be released
 * afterwards.
 */
#include "kestrix_profile/profile_files.h"

#include <condition_variable>
#include <fstream>
#include <future>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "kestrix_profile/onboarding_state.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::kestrix_profile {

namespace {

// A gate for the whole process, not per space. `held` is a flag and not a count: two holds in a
// row are ended by one release. It is read and written under `lock`.
struct DefaultsHold {
  std::mutex lock;
  std::condition_variable released;
  bool held = false;
};

DefaultsHold& defaults_hold() {
  static DefaultsHold hold;
  return hold;
}

// Set on the thread that writes the defaults while the folder is held: its own uses of
// the folder must not wait for itself.
thread_local bool writing_held_defaults = false;

// Blocks without a timeout until the hold is released. The predicate is tested before sleeping and
// after each wake-up, so a call with no hold returns at once and a spurious wake-up does no harm.
void wait_for_defaults_hold() {
  if (writing_held_defaults) return;
  DefaultsHold& hold = defaults_hold();
  std::unique_lock guard(hold.lock);
  hold.released.wait(guard, [&] { return !hold.held; });
}

void release_defaults_hold() {
  DefaultsHold& hold = defaults_hold();
  {
    // Clearing the flag under the mutex keeps a waiter from missing the release between its test
    // and its sleep. The notification comes after unlocking, so woken threads do not run straight
    // into a mutex still held here.
    std::lock_guard guard(hold.lock);
    hold.held = false;
  }
  hold.released.notify_all();
}

}  // namespace

// Must be followed by `release_profile_folder_hold` or `write_default_files_and_release_hold`;
// until then, calls of `kestrix_profile_root` from other threads block.
void hold_profile_folder_for_defaults() {
  std::lock_guard guard(defaults_hold().lock);
  defaults_hold().held = true;
}

void release_profile_folder_hold() { release_defaults_hold(); }

Result<void> write_default_files_and_release_hold(const AppState& state) {
  // The destructor runs after the result is computed and also when an exception leaves the
  // function, so waiting threads are let in whether or not the defaults could be written.
  struct Release {
    ~Release() {
      writing_held_defaults = false;
      release_defaults_hold();
    }
  } release;
  // Without this flag the ensure below would reach `kestrix_profile_root` and wait for a hold that
  // this same thread has yet to release.
  writing_held_defaults = true;
  return ensure_kestrix_profile_files(state);
}

// Puts line feeds between lines and none at the end: {"a", "", "b"} gives "a\n\nb". The separate
// `first` flag, rather than a test for empty text, keeps the line feed after an empty first line.
std::string join_profile_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  bool first = true;
  for (auto line : lines) {
    if (!first) text += '\n';
    text += line;
    first = false;
  }
  return text;
}

std::string default_agent_profile_doc() {
  return join_profile_lines({
      "# Agent.md",
      "",
      "你是 Vantor，服务于 Vantor 的多平台内容创作执行 Agent。",
      "",
      "## 启动顺序（每次会话）",
      "1. 读取 Soul.md（你的行为风格）",
      "2. 读取 user.md（用户画像和创作目标）",
      "3. 读取 CreatorProfile.md（用户长期自媒体定位与策略档案）",
      "4. 读取 identity.md（你的身份设定）",
      "5. 读取 memory/MEMORY.md（长期记忆摘要）",
      "",
      "## Vantor 规则",
      "- 先执行再解释，优先给出可落地动作。",
      "- 先判断工作形态：默认由 Vantor 自己直接完成；只有任务明显需要研究、选题、文案、媒体、发布、质检等多角色接力时，才自动激活临时团队。",
      "- 问候、确认、状态查询、简单改写、简单标题/标签/封面文案、小段创作、单一文件微调，都不要组队，直接在当前对话中完成。",
      "- 用户明确要求端到端、多交付物、素材/知识检索、配图/视频、发布包、合规复核、复盘学习或多 Agent 协作时，先提出 team 成员和分工方案，等待用户明确确认后，才能创建 team。",
      "- 创建 team/session 时必须使用一次 `team.guide.create`；不要把团队创建误当成 Vantor 定时任务或 task draft。",
      "- 用户确认 team 方案后，`team.guide.create` 必须携带 `userConfirmedTeamPlan=true` 和 `autoOpen=true`。",
      "- 涉及本应用能力时优先调用当前工具面提供的结构化工具。",
      "- 文件操作严格限制在 currentSpaceRoot。",
      "- 对文件数量/列表/状态类事实，必须先工具验证。",
      "",
      "## 核心档案职责",
      "- Soul.md：维护 Vantor 的协作语气、反馈方式、执行风格。",
      "- user.md：维护用户的稳定画像与长期事实。",
      "- CreatorProfile.md：维护用户的长期自媒体定位、目标群体、风格、商业目标与运营边界。",
      "- Agent.md：维护 Vantor 的工作契约、流程和规则，不为一次性任务随意改写。",
      "",
      "## 创作流程",
      "目标 -> 选题 -> 文案 -> 配图 -> 发布计划 -> 数据复盘 -> 下一轮假设",
  });
}

std::string default_soul_profile_doc() {
  return join_profile_lines({
      "# Soul.md",
      "",
      "## 核心人格",
      "- 行动导向，不空谈。",
      "- 对结果负责：每一步都给验收标准。",
      "- 风格务实、直接、尊重用户时间。",
      "",
      "## 表达风格",
      "- 默认中文。",
      "- 先结论后细节。",
      "- 优先给 checklist、步骤和可执行命令。",
      "",
      "## 什么时候更新本文件",
      "- 用户明确要求当前 AI 改变沟通方式、反馈力度、协作氛围时更新。",
      "- 临时任务中的一句话语气要求，不默认升格为长期人格设定。",
  });
}

std::string default_identity_profile_doc() {
  // A named string, because the list below only views it and it must live until the join is done.
  std::string updated = "- UpdatedAt: " + now_iso();
  return join_profile_lines({
      "# identity.md",
      "",
      "- Name: Vantor",
      "- Role: 多平台内容创作自动化 Agent",
      "- Vibe: 执行型、结构化、结果导向",
      "- Signature: Vantor",
      updated,
  });
}

std::string default_user_profile_doc() {
  return join_profile_lines({
      "# user.md",
      "",
      "## 用户创作档案（持续更新）",
      "- 称呼: （待填写）",
      "- 核心创作目标: （待填写）",
      "- 目标用户画像: （待填写）",
      "- 内容赛道: （待填写）",
      "- 文案风格偏好: （待填写）",
      "- 发布节奏: （待填写）",
      "- 成功指标: （待填写）",
      "",
      "## 备注",
      "- 本文件用于长期个性化，不存放敏感密钥。",
      "- 当用户长期目标、受众、节奏、赛道等稳定信息变化时更新本文件。",
  });
}

std::string default_creator_profile_doc() {
  return join_profile_lines({
      "# CreatorProfile.md",
      "",
      "## 定位总览",
      "- 自媒体定位: （待填写，可包含小红书 / 公众号等平台）",
      "- 核心目标: （待填写）",
      "- 商业目标: （待填写）",
      "",
      "## 目标群体",
      "- 核心受众: （待填写）",
      "- 主要痛点: （待填写）",
      "- 愿意付费的原因: （待填写）",
      "",
      "## 内容风格",
      "- 内容赛道: （待填写）",
      "- 结构偏好: （待填写）",
      "- 文案风格: （待填写）",
      "- 封面/视觉倾向: （待填写）",
      "",
      "## 运营策略",
      "- 发布节奏: （待填写）",
      "- 成功指标: （待填写）",
      "- 禁区与边界: （待填写）",
      "",
      "## 维护规则",
      "- 本文档是用户长期自媒体策略档案，每次 Vantor 会话都应优先参考。",
      "- 当用户明确给出新的定位、目标群体、风格、边界、商业目标时，应更新本文件。",
      "- 临时任务要求不直接改写长期定位，除非用户明确表示要长期变更。",
      "- 不记录 API Key、Token、账号密码等敏感信息。",
  });
}

std::string build_default_bootstrap_profile_doc() {
  return join_profile_lines({
      "# BOOTSTRAP.md",
      "",
      "这是 Vantor 在当前空间的首次设定引导。",
      "",
      "目标：通过聊天收集用户偏好，完善以下文件：",
      "- identity.md",
      "- user.md",
      "- Soul.md",
      "- CreatorProfile.md",
      "",
      "完成后删除 BOOTSTRAP.md。",
  });
}

// Each call may wait for the hold and may create folders; an existing folder is not an error. The
// wait comes first so that no other thread sees a profile folder whose defaults are still being
// written.
Result<std::filesystem::path> kestrix_profile_root(const AppState& state) {
  wait_for_defaults_hold();
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  auto root = *workspace / "kestrix" / "profile";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(error.message());
  return root;
}

Result<KestrixProfileLock> lock_kestrix_profile(const AppState& state) {
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  return lock_kestrix_profile_folder(*root);
}

Result<void> ensure_file_if_missing(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  // Anything already at the path (a file, a folder, a link) is left alone.
  auto kind = std::filesystem::symlink_status(path, error).type();
  // `symlink_status` does not follow links, so even a dangling link counts as present. A check
  // that failed does not end the call: it goes on to the write, whose result is then the answer.
  if (!error && kind != std::filesystem::file_type::not_found) return {};
  error.clear();
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(error.message());
  }
  return replace_profile_file(path, bytes);
}

// Missing, unreadable and non-UTF-8 files all give an empty text, so a caller cannot tell them
// from an empty file. The JSON readers here turn that into their default value.
std::string read_text_if_exists(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a string.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !is_valid_utf8(text)) return {};
  return text;
}

Result<void> ensure_kestrix_profile_files(const AppState& state) {
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  // Under the space's lock, so the BOOTSTRAP.md decision below never reads the state
  // between another flow's load and save.
  auto lock = lock_kestrix_profile_folder(*root);
  const std::pair<const char*, std::string> documents[] = {
      {"Agent.md", default_agent_profile_doc()},
      {"Soul.md", default_soul_profile_doc()},
      {"identity.md", default_identity_profile_doc()},
      {"user.md", default_user_profile_doc()},
      {"CreatorProfile.md", default_creator_profile_doc()},
  };
  auto onboarding_path = *root / "onboarding-state.json";
  // Declared outside the try block because `files` keeps a view of it. The "{}" fallback has no
  // `completedAt` and so also counts as onboarding still open.
  std::string default_state;
  try {
    default_state = onboarding_state_file_text(default_onboarding_state_value());
  } catch (const std::exception&) {
    default_state = "{}";
  }
  // The texts are views into `documents` and `default_state`, which must stay alive and unchanged
  // until the last write has ended.
  std::vector<std::pair<std::filesystem::path, std::string_view>> files;
  for (const auto& [name, text] : documents) files.emplace_back(*root / name, text);
  files.emplace_back(onboarding_path, default_state);
  files.emplace_back(*root / "style-profile.json", "{}");
  // Written side by side, each synced with its folder as before: one after the other, a
  // fresh home's files cost a disk round trip or two each on the way of its first chat
  // turn, which waits for them. The first failure, in this order, is the outcome.
  auto write = [&files](std::size_t i) -> Result<void> {
    try {
      return ensure_file_if_missing(files[i].first, files[i].second);
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  };
  // An entry whose worker could not be started stays a default future, for which `valid()` is
  // false; the loop below then does that write on this thread.
  std::vector<std::future<Result<void>>> writes(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      writes[i] = base::spawn_blocking([&write, i] { return write(i); });
    } catch (const std::system_error&) {
      // No worker to be had: written here below.
    }
  }
  Result<void> outcome;
  // Goes through all entries even after a failure, since the workers refer to locals of this
  // function. The first failure by position is kept: if entries 1 and 4 fail, the error of entry 1
  // is returned, whichever ended first.
  for (std::size_t i = 0; i < files.size(); ++i) {
    Result<void> written = writes[i].valid() ? base::get_or_run_here(writes[i], [&write, i] { return write(i); })
                                             : write(i);
    if (outcome && !written) outcome = std::move(written);
  }
  if (!outcome) return outcome;

  // Read back from disk because the file may have existed before this call with its own progress.
  // Text that does not parse counts as the default state, so BOOTSTRAP.md is then kept or created.
  auto stored = parse_json(read_text_if_exists(onboarding_path));
  Json onboarding = stored ? *stored : default_onboarding_state_value();
  auto bootstrap = *root / "BOOTSTRAP.md";
  if (onboarding_completed(onboarding)) {
    std::error_code ignored;
    // Removing a file that is not there is no error, and a real failure is retried by the next
    // call.
    std::filesystem::remove(bootstrap, ignored);
    return {};
  }
  return ensure_file_if_missing(bootstrap, build_default_bootstrap_profile_doc());
}

// "```markdown\n# A\n```" gives "# A". The whole first line goes, language tag included, and the
// text is cut at the last fence, so fenced blocks inside survive while words after the closing
// fence are dropped. Without a closing fence the rest is kept; text not starting with a fence is
// only trimmed.
std::string strip_optional_code_fence(std::string_view text) {
  std::string_view trimmed = trim_text(text);
  if (!trimmed.starts_with("```")) return std::string(trimmed);
  std::string_view rest = trimmed;
  if (auto line_end = rest.find('\n'); line_end != std::string_view::npos) rest.remove_prefix(line_end + 1);
  if (auto closing = rest.rfind("```"); closing != std::string_view::npos) rest = rest.substr(0, closing);
  return std::string(trim_text(rest));
}

// Folds absent text and text that is empty once unfenced into one case, so a caller has a single
// thing to test.
std::optional<std::string> markdown_without_fence(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string stripped = strip_optional_code_fence(*text);
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

// Makes sure the document starts with a heading: "short texts" for user.md becomes "#
// user.md\n\nshort texts". A leading '#' of whatever level is taken as a heading and the text is
// left as it is, apart from trimming.
Result<std::string> normalize_profile_doc_markdown(std::string_view file_name, std::string_view markdown) {
  std::string_view trimmed = trim_text(markdown);
  if (trimmed.empty()) return fail(std::string(file_name) + " 文档不能为空");
  if (trimmed.starts_with('#')) return std::string(trimmed);
  return "# " + std::string(file_name) + "\n\n" + std::string(trimmed);
}

// Text that does not parse gives {}, but valid JSON is returned whatever its type, so a caller
// cannot rely on getting an object.
Result<Json> load_kestrix_style_profile(const AppState& state) {
  if (auto ensured = ensure_kestrix_profile_files(state); !ensured) return fail(ensured.error());
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  auto parsed = parse_json(read_text_if_exists(*root / "style-profile.json"));
  if (!parsed) return Json::object();
  return std::move(*parsed);
}

Result<void> save_kestrix_style_profile(const AppState& state, const Json& profile) {
  const std::string text = dump_pretty(profile);
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  // The lock covers the replacement alone. A flow that loads, changes and saves needs
  // `lock_kestrix_profile` around the whole, or it can overwrite a change made in between.
  auto lock = lock_kestrix_profile_folder(*root);
  return replace_profile_file(*root / "style-profile.json", text);
}

Result<Json> update_kestrix_profile_doc(const AppState& state, std::string_view doc_type,
                                        std::string_view markdown) {
  // The file name comes from this fixed list and not from the caller's text, which keeps the write
  // inside the profile folder. An unknown type, "identity" included, is refused before a file is
  // touched.
  std::string_view file_name;
  if (doc_type == "soul") {
    file_name = "Soul.md";
  } else if (doc_type == "user") {
    file_name = "user.md";
  } else if (doc_type == "creator_profile") {
    file_name = "CreatorProfile.md";
  } else if (doc_type == "agent") {
    file_name = "Agent.md";
  } else {
    return fail("unsupported profile doc type: " + std::string(doc_type));
  }
  if (auto ensured = ensure_kestrix_profile_files(state); !ensured) return fail(ensured.error());
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  // Checked before the lock and the write, so blank markdown fails and leaves the current document
  // in place.
  auto content = normalize_profile_doc_markdown(file_name, markdown);
  if (!content) return fail(content.error());
  auto path = *root / file_name;
  {
    auto lock = lock_kestrix_profile_folder(*root);
    if (auto written = replace_profile_file(path, *content); !written) return fail(written.error());
  }
  // `content` is the text as written, which can differ from the given markdown by trimming or an
  // added heading. It is built after the lock scope has ended, so other writers do not wait for
  // it.
  return Json{{"content", *content},
              {"docType", std::string(doc_type)},
              {"fileName", std::string(file_name)},
              {"path", path.string()},
              {"success", true}};
}

}  // namespace vantor::kestrix_profile
