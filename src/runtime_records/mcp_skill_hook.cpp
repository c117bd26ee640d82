/*
 * Ties the JSON keys of the MCP server, skill and hook records to their members, one table per
 * record, and sets which keys a stored record may lack.
 */
#include "runtime_records/mcp_skill_hook.h"

#include "record_io/codec.h"

namespace vantor {

// `command` and `url` are both optional and not tied to `transport`, so a "stdio" record without a
// command still reads; whoever uses it has to handle that.
VANTOR_RECORD(runtime_records::McpServerRecord, "McpServerRecord",
    required("id", &R::id), required("name", &R::name), required("enabled", &R::enabled),
    required("transport", &R::transport), optional("command", &R::command), optional("args", &R::args),
    optional("env", &R::env), optional("cwd", &R::cwd), optional("url", &R::url),
    optional("oauth", &R::oauth));

// An unset `disabled` is written as null, while an unset `folder` leaves no key.
VANTOR_RECORD(runtime_records::SkillRecord, "SkillRecord",
    required("name", &R::name), required("description", &R::description),
    required("location", &R::location), required("body", &R::body),
    optional("sourceScope", &R::source_scope), optional("isBuiltin", &R::is_builtin),
    optional("disabled", &R::disabled),
    // What binds the enabled flag to the text the user enabled: left out while unset,
    // so a store that never had them keeps its bytes.
    optional("folder", &R::folder).skip_if_absent(), optional("enabledHash", &R::enabled_hash).skip_if_absent(),
    optional("enabledFolder", &R::enabled_folder).skip_if_absent(), optional("change", &R::change).skip_if_absent(),
    optional("previousBody", &R::previous_body).skip_if_absent());

// Unlike a server's, a hook's `enabled` may be absent, which stays distinct from false.
VANTOR_RECORD(runtime_records::RuntimeHookRecord, "RuntimeHookRecord",
    required("id", &R::id), required("event", &R::event), required("type", &R::type),
    optional("matcher", &R::matcher), optional("enabled", &R::enabled));

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(McpServerRecord)
VANTOR_DEFINE_RECORD_IO(SkillRecord)
VANTOR_DEFINE_RECORD_IO(RuntimeHookRecord)

}  // namespace vantor::runtime_records
