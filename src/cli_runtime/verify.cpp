#include "cli_runtime/verify.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/policy.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/pty.h"
#include "cli_runtime/sandbox.h"
#include "persistence/store_access.h"
#include "persistence/store_reads.h"
#include "platform/process.h"
#include "record_io/codec.h"

namespace vantor::cli_runtime::verify {
namespace {

using types::CliExecutionRecord;
using types::CliVerificationRecord;
using types::CliVerificationStatus;
using types::CliVerifierKind;
using types::CliVerifyRule;

Json nullable_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

CliVerificationStatus pass_or_fail(bool passed) {
  return passed ? CliVerificationStatus::passed : CliVerificationStatus::failed;
}

CliVerificationRecord check_exit_code(const CliExecutionRecord& execution, const CliVerifyRule::ExitCode& rule) {
  const bool passed = execution.exit_code && *execution.exit_code == rule.expected;
  std::string summary =
      passed ? fmt::format("退出码校验通过：{}", rule.expected)
             : fmt::format("退出码校验失败：期望 {}，实际 {}", rule.expected,
                           execution.exit_code ? std::to_string(*execution.exit_code) : "unknown");
  return verification_record(execution.id, CliVerifierKind::exit_code, pass_or_fail(passed), std::move(summary),
                             Json{{"actual", execution.exit_code ? Json(*execution.exit_code) : Json()},
                                  {"expected", rule.expected}});
}

CliVerificationRecord check_file_exists(const CliExecutionRecord& execution,
                                        const CliVerifyRule::FileExists& rule) {
  const auto path = resolve_rule_path(execution.cwd, rule.path);
  struct stat info {};
  // Links are followed, so a link to nothing does not count.
  const bool exists = ::stat(path.c_str(), &info) == 0;
  const std::string text = utf8_lossy(path.native());
  return verification_record(execution.id, CliVerifierKind::file_exists, pass_or_fail(exists),
                             exists ? fmt::format("产物存在：{}", text) : fmt::format("未找到产物：{}", text),
                             Json{{"exists", exists}, {"path", text}});
}

CliVerificationRecord check_output_contains(const CliExecutionRecord& execution,
                                            const CliVerifyRule::OutputContains& rule, std::string_view out,
                                            std::string_view err) {
  const std::string chosen = select_output_stream(out, err, rule.stream);
  const bool found = chosen.find(rule.text) != std::string::npos;
  return verification_record(
      execution.id, CliVerifierKind::output_contains, pass_or_fail(found),
      found ? fmt::format("输出命中关键字：{}", rule.text) : fmt::format("输出未命中关键字：{}", rule.text),
      Json{{"stream", nullable_text(rule.stream)}, {"text", rule.text}});
}

CliVerificationRecord check_json_schema(const CliExecutionRecord& execution, const CliVerifyRule::JsonSchema& rule,
                                        std::string_view out, std::string_view err) {
  const std::string chosen = select_output_stream(out, err, rule.stream);
  auto parsed = parse_json(trim_text(chosen));
  std::vector<std::string> missing;
  for (const auto& key : rule.required_keys) {
    if (!parsed || !parsed->is_object() || !parsed->contains(key)) missing.push_back(key);
  }
  std::string summary;
  if (!parsed) {
    summary = "JSON 校验失败：输出不是合法 JSON 对象";
  } else if (missing.empty()) {
    summary = fmt::format("JSON 校验通过：{} 个 key", rule.required_keys.size());
  } else {
    summary = fmt::format("JSON 校验失败：缺少 key {}", fmt::join(missing, ", "));
  }
  const bool passed = parsed && missing.empty();
  return verification_record(execution.id, CliVerifierKind::json_schema, pass_or_fail(passed), std::move(summary),
                             Json{{"missingKeys", missing},
                                  {"requiredKeys", rule.required_keys},
                                  {"stream", nullable_text(rule.stream)}});
}

// Whatever the custom command needs beyond the workspace, in the user's words.
std::string permission_needs(const types::CliPermissionGrantSet& needed) {
  std::vector<std::string> needs;
  if (needed.elevated_privilege) needs.emplace_back("提升权限");
  if (needed.global_install) needs.emplace_back("全局安装");
  if (needed.network) needs.emplace_back("网络访问");
  if (!needed.paths.empty()) needs.push_back(fmt::format("写入工作区外路径 {}", fmt::join(needed.paths, ", ")));
  return fmt::format("{}", fmt::join(needs, "、"));
}

bool needs_any(const types::CliPermissionGrantSet& needed) {
  return needed.network || needed.write_outside_workspace || needed.global_install || needed.elevated_privilege ||
         !needed.paths.empty();
}

// The environment the execution ran in; a bare one rooted at the execution's folder
// when the store no longer has it.
Result<types::CliEnvironmentRecord> execution_environment(const AppState& state, const CliExecutionRecord& execution) {
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<types::CliEnvironmentRecord> {
    for (const auto& environment : store.cli_environments) {
      if (environment.id == execution.environment_id) return environment;
    }
    return std::nullopt;
  });
  if (!found) return fail(found.error());
  if (*found) return std::move(**found);
  types::CliEnvironmentRecord bare;
  bare.id = execution.environment_id;
  bare.root_path = execution.cwd;
  return bare;
}

// The confinement the execution itself ran under, as its record describes it; built
// anew for the execution's folder and the configured mode when the record has none.
Result<sandbox::CliSandboxSpec> execution_launch_rules(const AppState& state, const CliExecutionRecord& execution,
                                                       const types::CliEnvironmentRecord& environment,
                                                       const std::vector<std::string>& argv,
                                                       const std::map<std::string, std::string>& env) {
  const Json* stored = json_member(execution.metadata ? &*execution.metadata : nullptr, "sandbox");
  if (stored != nullptr) {
    if (auto launch_rules = sandbox::launch_rules_from_metadata(*stored)) {
      // The host-compatible mode opens each program's own folders, this one's too.
      if (launch_rules->mode == types::as_str(types::CliExecutionMode::host_compatible)) {
        const auto closure = sandbox::command_tool_closure(argv, env);
        launch_rules->allow_read_paths.insert(launch_rules->allow_read_paths.end(), closure.begin(), closure.end());
      }
      return std::move(*launch_rules);
    }
  }
  auto mode = persistence::read_cli_execution_mode(state);
  if (!mode) return fail(mode.error());
  types::CliExecuteRequest request;
  request.argv = argv;
  request.execution_mode = *mode == "managed"        ? types::CliExecutionMode::managed
                           : *mode == "unrestricted" ? types::CliExecutionMode::unrestricted
                                                     : types::CliExecutionMode::host_compatible;
  return sandbox::build_cli_sandbox_spec(request, environment, execution.cwd, env, {});
}

// The check command runs as the execution did: refused when the command policy finds
// that it needs more than the workspace (no approval can be asked for here), confined
// by the execution's own launch rules and stopped at the time limit. It gets the
// application's own variables.
Result<CliVerificationRecord> check_custom_command(const AppState& state, const CliExecutionRecord& execution,
                                                   const CliVerifyRule::CustomCommand& rule,
                                                   std::chrono::milliseconds time_limit) {
  if (rule.argv.empty()) return fail("custom verification command requires argv[0]");
  const std::filesystem::path cwd =
      rule.cwd ? resolve_rule_path(execution.cwd, *rule.cwd) : std::filesystem::path(execution.cwd);
  Json detail{{"argv", rule.argv}, {"cwd", utf8_lossy(cwd.native())}, {"exitCode", Json()}};

  auto environment = execution_environment(state, execution);
  if (!environment) return fail(environment.error());
  types::CliExecuteRequest request;
  request.argv = rule.argv;
  request.cwd = utf8_lossy(cwd.native());
  const auto needed = policy::collect_cli_requested_permissions(state, request, *environment, cwd);
  if (needs_any(needed)) {
    detail["requestedPermissions"] = write_record_value(needed);
    detail["stderr"] = "";
    detail["stdout"] = "";
    return verification_record(execution.id, CliVerifierKind::custom_command, CliVerificationStatus::failed,
                               fmt::format("自定义校验命令需要额外权限，未执行：{}", permission_needs(needed)),
                               std::move(detail));
  }

  // The variables every program may see, of the application's own; none of its keys.
  const std::map<std::string, std::string> env = path_env::process_command_environment();
  auto launch_rules = execution_launch_rules(state, execution, *environment, rule.argv, env);
  if (!launch_rules) return fail(launch_rules.error());
  auto plan = sandbox::prepare_cli_launch(*launch_rules, rule.argv, env, cwd);
  if (!plan) return fail(plan.error());
  auto options = pty::launch_options(*plan, cwd);
  options.timeout = time_limit;
  auto output = platform::process::run_process(options);
  if (!output) return fail(output.error());
  output->status = sandbox::command_exit_status(*launch_rules, output->status);

  const bool exited = output->status.signal == 0 && !output->timed_out;
  const bool passed = exited && output->status.code == 0;
  std::string summary;
  if (passed) {
    summary = "自定义校验命令执行成功";
  } else if (output->timed_out) {
    summary = fmt::format("自定义校验命令超时：{} 秒内未结束",
                          std::chrono::duration_cast<std::chrono::seconds>(time_limit).count());
  } else {
    summary = fmt::format("自定义校验命令失败：退出码 {}",
                          exited ? std::to_string(output->status.code) : "unknown");
  }
  detail["exitCode"] = exited ? Json(output->status.code) : Json();
  detail["stderr"] = utf8_lossy(output->stderr_text);
  detail["stdout"] = utf8_lossy(output->stdout_text);
  if (output->timed_out) detail["timedOut"] = true;
  return verification_record(execution.id, CliVerifierKind::custom_command, pass_or_fail(passed),
                             std::move(summary), std::move(detail));
}

}  // namespace

std::filesystem::path resolve_rule_path(const std::filesystem::path& base, std::string_view path) {
  const std::filesystem::path given(path);
  return given.is_absolute() ? given : base / given;
}

Result<std::string> read_optional_text(const std::optional<std::string>& path) {
  if (!path) return std::string();
  // The whole log (the largest limit there is), decoded lossily: a program may print
  // anything, and bytes that are not UTF-8 must not make its run impossible to check.
  return process_store::read_log_tail_from_path(*path, static_cast<std::size_t>(-1));
}

std::string select_output_stream(std::string_view stdout_text, std::string_view stderr_text,
                                 const std::optional<std::string>& stream) {
  const std::string choice = stream ? ascii_lower(trim_text(*stream)) : std::string();
  if (choice == "stdout") return std::string(stdout_text);
  if (choice == "stderr") return std::string(stderr_text);
  if (stdout_text.empty()) return std::string(stderr_text);
  if (stderr_text.empty()) return std::string(stdout_text);
  return fmt::format("{}\n{}", stdout_text, stderr_text);
}

CliVerificationRecord verification_record(std::string_view execution_id, CliVerifierKind verifier,
                                          CliVerificationStatus status, std::string summary, Json detail) {
  CliVerificationRecord record;
  record.id = make_id("cli-verify");
  record.execution_id = std::string(execution_id);
  record.verifier = verifier;
  record.status = status;
  record.summary = std::move(summary);
  record.detail = std::move(detail);
  record.created_at = now_i64();
  return record;
}

Result<CliVerificationOutcome> run_cli_verification(AppState& state, CliExecutionRecord execution,
                                                    const std::vector<CliVerifyRule>& rules,
                                                    std::chrono::milliseconds custom_command_time_limit) {
  if (!types::is_final(execution.status)) return fail("cli execution is not finished yet");
  auto out = read_optional_text(execution.stdout_path);
  if (!out) return fail(out.error());
  auto err = read_optional_text(execution.stderr_path);
  if (!err) return fail(err.error());

  std::vector<CliVerificationRecord> records;
  for (const auto& rule : rules) {
    if (const auto* exit_code = std::get_if<CliVerifyRule::ExitCode>(&rule.rule)) {
      records.push_back(check_exit_code(execution, *exit_code));
    } else if (const auto* file = std::get_if<CliVerifyRule::FileExists>(&rule.rule)) {
      records.push_back(check_file_exists(execution, *file));
    } else if (const auto* contains = std::get_if<CliVerifyRule::OutputContains>(&rule.rule)) {
      records.push_back(check_output_contains(execution, *contains, *out, *err));
    } else if (const auto* schema = std::get_if<CliVerifyRule::JsonSchema>(&rule.rule)) {
      records.push_back(check_json_schema(execution, *schema, *out, *err));
    } else {
      auto record = check_custom_command(state, execution, std::get<CliVerifyRule::CustomCommand>(rule.rule),
                                         custom_command_time_limit);
      if (!record) return fail(record.error());
      records.push_back(std::move(*record));
    }
  }

  std::size_t passed = 0;
  const CliVerificationRecord* first_failed = nullptr;
  for (const auto& record : records) {
    if (record.status == CliVerificationStatus::passed) {
      ++passed;
    } else if (first_failed == nullptr) {
      first_failed = &record;
    }
  }
  std::string summary;
  if (records.empty()) {
    execution.verification_status = CliVerificationStatus::skipped;
    summary = "未提供校验规则，跳过结果校验";
  } else if (first_failed == nullptr) {
    execution.verification_status = CliVerificationStatus::passed;
    summary = fmt::format("校验通过：{} 条规则全部通过", records.size());
  } else {
    execution.verification_status = CliVerificationStatus::failed;
    summary = fmt::format("校验失败：{}/{} 通过。{}", passed, records.size(), first_failed->summary);
  }

  auto stored = process_store::upsert_cli_execution_record(state, std::move(execution));
  if (!stored) return fail(stored.error());
  auto replaced = process_store::replace_cli_verification_records(state, std::move(records));
  if (!replaced) return fail(replaced.error());
  return CliVerificationOutcome{std::move(*stored), std::move(*replaced), std::move(summary)};
}

}  // namespace vantor::cli_runtime::verify
