#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Running a detected tool to read what it says about itself (its version, its help).
// The tool may be any program a PATH or a payload named, so each run gets an empty
// working folder of its own, no input and a time limit after which its whole process
// group is killed.
namespace vantor::cli_runtime::tool_probe {

// Runs `program` with `arguments`, confined by bwrap (file system read-only, no
// network; nothing runs without bwrap), in a fresh empty temporary folder (removed after),
// with this process's environment and empty standard input. Answers the standard
// output, a line feed and the standard error, each decoded as UTF-8 with invalid
// sequences replaced, only for a run that ended with exit status 0: what a tool prints
// while failing (a usage line, a complaint) is no answer to the question asked.
// Nothing when the program cannot be started, which includes a sandbox that could not
// be set up (the tool never ran), when it failed or a signal ended it, and when the run
// hit `limit`. A relative program path is taken from this process's working folder,
// not the temporary one.
std::optional<std::string> run_tool_probe(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit);

// What one probe run gave: its text (as `run_tool_probe` makes it, whatever the end),
// whether the run was stopped at its limit (its text is then empty), and how the tool
// ended: its exit code, or the signal that ended it.
struct ToolProbeOutput {
  std::string text;
  bool timed_out = false;
  int exit_code = 0;
  int signal = 0;

  bool succeeded() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// One probe run whatever its end, for callers that read a failing tool's text too;
// nothing when the program cannot be started.
std::optional<ToolProbeOutput> run_tool_probe_output(const std::filesystem::path& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::milliseconds limit);

// The first line that is not blank, trimmed (lines end at "\n"; a "\r" before it
// belongs to the break), or nothing.
std::optional<std::string_view> first_non_blank_line(std::string_view text);

}  // namespace vantor::cli_runtime::tool_probe
