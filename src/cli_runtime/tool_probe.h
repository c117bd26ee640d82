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
// sequences replaced; an empty text when the run hit `limit` (it counts as having
// printed nothing); nothing when the program cannot be started, which includes a
// sandbox that could not be set up (the tool never ran). A relative program
// path is taken from this process's working folder, not the temporary one.
std::optional<std::string> run_tool_probe(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit);

// What one probe run gave: its text as `run_tool_probe` answers it, and whether the run
// was stopped at its limit (its text is then empty).
struct ToolProbeOutput {
  std::string text;
  bool timed_out = false;
};

// `run_tool_probe`, telling a run stopped at `limit` from one that printed nothing.
std::optional<ToolProbeOutput> run_tool_probe_output(const std::filesystem::path& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::milliseconds limit);

// The first line that is not blank, trimmed (lines end at "\n"; a "\r" before it
// belongs to the break), or nothing.
std::optional<std::string_view> first_non_blank_line(std::string_view text);

}  // namespace vantor::cli_runtime::tool_probe
