#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "runtime/types/mcp_skill_hook.h"

namespace vantor::mcp::test_support {

// This header's folder. A relative __FILE__ is relative to the build folder, which is the
// parent of the folder that holds the test program.
inline std::filesystem::path mcp_tests_dir() {
  std::filesystem::path file(__FILE__);
  if (file.is_relative()) {
    file = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / file;
  }
  return std::filesystem::weakly_canonical(file).parent_path();
}

inline std::filesystem::path mcp_fixtures_dir() { return mcp_tests_dir() / "fixtures"; }

inline std::filesystem::path project_root_dir() { return mcp_tests_dir().parent_path().parent_path(); }

// A stdio record that starts the stub server in `mode`, with extra variables.
inline runtime::types::McpServerRecord stub_server_record(const std::string& id, const std::string& mode,
                                                          std::map<std::string, std::string> env = {},
                                                          Json settings = Json()) {
  runtime::types::McpServerRecord record;
  record.id = id;
  record.name = id + " server";
  record.enabled = true;
  record.transport = "stdio";
  record.command = "node";
  record.args = std::vector<std::string>{(mcp_fixtures_dir() / "stub_mcp_server.js").string(), mode};
  if (!env.empty()) record.env = std::move(env);
  if (!settings.is_null()) record.oauth = Json{{"vantor", std::move(settings)}};
  return record;
}

inline std::string read_text_file(const std::filesystem::path& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
  }
  return text;
}

}  // namespace vantor::mcp::test_support
