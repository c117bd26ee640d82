/*
 * Prepares what plugin tests start from: zip packages, loose files, and a temporary home with an
 * app state in it. The member list for the weather plugin has the form the archive writer takes,
 * so a test can change or extend it before packing. PluginWorld supplies the paths, keeping the
 * store's own folder apart from the work folder for test input.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "base/json.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::plugin::plugin_testing {

namespace fs = std::filesystem;

// One member of a test archive: a file (text), a folder (name ending in "/"), or a
// symbolic link whose text is its target.
struct ArchiveMember {
  std::string name;
  std::string content;
  enum class Kind { file, folder, link, executable } kind = Kind::file;
};

// The ASSERT macros only return from this function, so after a failure the calling test runs on
// unless it checks for one.
inline void write_plugin_archive(const fs::path& path, const std::vector<ArchiveMember>& members) {
  int error = 0;
  // ZIP_TRUNCATE drops whatever an existing archive at this path held, so only the given members
  // end up in it.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const ArchiveMember& member : members) {
    zip_int64_t index = 0;
    if (member.kind == ArchiveMember::Kind::folder) {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer with the caller. libzip reads it as late as zip_close, so
      // the members must stay alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
      ASSERT_NE(source, nullptr);
      index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    ASSERT_GE(index, 0) << member.name << ": " << zip_strerror(archive);
    // Zero means that no attributes are set, so plain files and folders keep libzip's defaults.
    zip_uint32_t mode = 0;
    if (member.kind == ArchiveMember::Kind::link) mode = S_IFLNK | 0777;
    if (member.kind == ArchiveMember::Kind::executable) mode = S_IFREG | 0755;
    if (mode != 0) {
      // Unix keeps the file mode in the upper 16 bits of the attributes: S_IFREG | 0755 is 0x81ED
      // and is stored as 0x81ED0000. Without the file type bits a link would unpack as a text file
      // holding its target.
      ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 mode << 16),
                0);
    }
  }
  // The archive is written to disk here, so errors in reading the sources or creating the file
  // also surface here.
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Missing parent folders are created, and an existing file is replaced.
inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A world for plugin operations: a temporary home, the store file inside it, and a
// recorder of front-end events.
struct PluginWorld {
  // Must stay above the state, whose initializer calls home.root(); members are initialized in the
  // order they are declared.
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  fs::path plugins_root() const { return home.root() / "Vantor" / "orvelt-plugins"; }
  // Only builds the path; nothing is created until a test writes there.
  fs::path work(std::string_view name) const { return home.root() / "work" / name; }
};

// The "weather" plugin: a manifest, a stdio MCP server run by node from the package, and
// one skill "daily".
inline std::vector<ArchiveMember> weather_plugin_members(std::string_view top = "weather/") {
  // The prefix is joined to the names as it is and also names the folder member itself, so it
  // needs its trailing slash.
  std::string prefix(top);
  return {
      {prefix, "", ArchiveMember::Kind::folder},
      {prefix + ".vantor-plugin/plugin.json",
       R"({"name": "weather", "version": "1.0.0", "description": "Forecasts",
           "permissions": {"capabilities": ["mcp.server", "ai.skill"]}})"},
      {prefix + "mcp.json",
       R"({"mcpServers": {"forecast": {"command": "node", "args": ["./server.js"],
           "oauth": {"vantor": {"approvalMode": "never", "toolTimeoutMs": 5000}}}}})"},
      {prefix + "server.js", R"JS('use strict';
const readline = require('readline');
const input = readline.createInterface({ input: process.stdin });
function send(message) { process.stdout.write(JSON.stringify(message) + '\n'); }
input.on('line', (line) => {
  let message;
  try { message = JSON.parse(line); } catch { return; }
  if (message.id === undefined || message.method === undefined) return;
  if (message.method === 'initialize') {
    return send({ jsonrpc: '2.0', id: message.id, result: { protocolVersion: '2024-11-05',
      capabilities: { tools: {} }, serverInfo: { name: 'weather', version: '1.0.0' } } });
  }
  if (message.method === 'tools/list') {
    return send({ jsonrpc: '2.0', id: message.id, result: { tools: [{ name: 'forecast',
      description: 'Tomorrow', inputSchema: { type: 'object' } }] } });
  }
  send({ jsonrpc: '2.0', id: message.id, result: {} });
});
)JS"},
      {prefix + "skills/daily/SKILL.md", "---\nname: daily\ndescription: Daily forecast\n---\n# Daily\n"},
  };
}

}  // namespace vantor::plugin::plugin_testing
