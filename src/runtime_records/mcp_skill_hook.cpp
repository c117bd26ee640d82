#include "runtime_records/mcp_skill_hook.h"

#include "record_io/codec.h"

namespace vantor {

template <>
struct record_io::Schema<runtime_records::McpServerRecord> {
  using R = runtime_records::McpServerRecord;
  static constexpr std::string_view name = "McpServerRecord";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("enabled", &R::enabled),
      required("transport", &R::transport), optional("command", &R::command),
      optional("args", &R::args), optional("env", &R::env), optional("cwd", &R::cwd),
      optional("url", &R::url), optional("oauth", &R::oauth));
};

template <>
struct record_io::Schema<runtime_records::SkillRecord> {
  using R = runtime_records::SkillRecord;
  static constexpr std::string_view name = "SkillRecord";
  static constexpr auto fields = std::make_tuple(
      required("name", &R::name), required("description", &R::description),
      required("location", &R::location), required("body", &R::body),
      optional("sourceScope", &R::source_scope), optional("isBuiltin", &R::is_builtin),
      optional("disabled", &R::disabled),
      // What binds the enabled flag to the text the user enabled: left out while unset,
      // so a store that never had them keeps its bytes.
      optional("folder", &R::folder).skip_if_absent(), optional("enabledHash", &R::enabled_hash).skip_if_absent(),
      optional("enabledFolder", &R::enabled_folder).skip_if_absent(), optional("change", &R::change).skip_if_absent(),
      optional("previousBody", &R::previous_body).skip_if_absent());
};

template <>
struct record_io::Schema<runtime_records::RuntimeHookRecord> {
  using R = runtime_records::RuntimeHookRecord;
  static constexpr std::string_view name = "RuntimeHookRecord";
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("event", &R::event),
                      required("type", &R::type), optional("matcher", &R::matcher),
                      optional("enabled", &R::enabled));
};

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(McpServerRecord)
VANTOR_DEFINE_RECORD_IO(SkillRecord)
VANTOR_DEFINE_RECORD_IO(RuntimeHookRecord)

}  // namespace vantor::runtime_records
