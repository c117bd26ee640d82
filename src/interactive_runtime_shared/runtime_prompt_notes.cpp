/*
 * Supplies fixed instruction texts for the system prompt: media tools, video generation, general
 * tool use, MCP setup and team creation. The functions take no arguments, read no state and return
 * views of string literals, so a call copies no text. Deciding which texts a turn gets, and in
 * what order, is left to the caller. The texts differ in the line feeds they begin and end with,
 * and that matters when they are appended to one another.
 */
#include "interactive_runtime_shared/runtime_prompt_notes.h"

namespace vantor::interactive_runtime_shared {

// Keeps two jobs apart that both start from an attached video: spoken words go to `media` with
// "sourcePath", visual content goes to `video` with "toolPath". Both take the attachment's
// toolPath as the value, so the differing key names must survive an edit. The text has no line
// feed at either end; the caller has to separate it from its neighbours.
std::string_view video_media_tools_note() {
  // Adjacent literals are joined with nothing between them. The space before each closing quote is
  // therefore part of the text: without it "speech " and "text" would read "speechtext". A bullet
  // ends only where a "\n" is written.
  static constexpr std::string_view kNote =
      "Video And Media Tools:\n"
      "- If the user asks for subtitles, captions, transcript, transcription, SRT, VTT, ASR, speech "
      "text, or spoken words from an attached video/audio file, call `Operate(resource=\"media\", "
      "operation=\"transcribe\", input={\"sourcePath\":\"<attachment toolPath>\",\"format\":\"srt\"})` as "
      "the first tool call. The attachment toolPath has already been resolved by the host; do not first "
      "inspect the file with `Read`, `List`, `Search`, `bash`, `shell`, `cli_runtime`, `meta.json`, or "
      "directory listing.\n"
      "- Do not use `video.analyze` or `speech_extract` for subtitle recognition.\n"
      "- When a user attaches a video and the task depends on visual content, shots, scenes, "
      "highlights, or smart-edit reasoning, use `Operate(resource=\"video\", operation=\"analyze\", "
      "input={\"toolPath\":\"<attachment toolPath>\",\"mode\":\"summary|shot_breakdown|highlight_clips|"
      "talking_head_cut|smart_edit\",\"instruction\":\"...\"})` before making claims about the video's "
      "visual content.\n"
      "- `video.analyze` is executed by the locked `Video Analysis Agent` specialist/subagent. The main "
      "chat model must not pretend to have watched the video and must not replace this specialist with "
      "ordinary `Read`.\n"
      "- If `video.analyze` reports that the dedicated video model is missing or unsupported, tell the "
      "user to configure the Video Analysis Agent model instead of inventing video details.";
  // The view stays valid after the return because it refers to a string literal, which lives as
  // long as the program.
  return kNote;
}

// One paragraph without a single line feed. Its core rule is one call for the whole film, however
// long: a 40-second request means one video.generate with durationSeconds 40, which takes at least
// three segments of up to 15 seconds, and the joining is left to the media runtime.
std::string_view video_generation_rules() {
  // The 15-second limit is spelled out several times in this text, so a new limit has to be
  // changed in each place. The sound rules also hang together: generateAudio=true covers music,
  // ambience and simple sound design, while exact speech needs a real asset passed as
  // drivingAudio.
  static constexpr std::string_view kRules =
      "Video generation execution rules: when the user asks to make, continue, or turn a "
      "generated/attached/reference image into a video, invoke the video-director skill before planning "
      "unless it is already active. Upstream video generation is limited to 15 seconds per segment. For "
      "final videos longer than 15 seconds, still call video.generate once with the requested final "
      "durationSeconds or explicit videoSegments; the media runtime will create a video_sequence job, "
      "generate <=15 second segments, concatenate them, and return one final video asset. Use explicit "
      "videoSegments when the user or approved storyboard needs scene-by-scene control; each segment "
      "should be <=15 seconds and include its own prompt/duration/reference inputs when needed. Do not "
      "treat storyboard Sound text as real audio by itself. When calling video.generate from an approved "
      "storyboard, pass storyboardShots or storyboardMarkdown, pass durationSeconds matching the approved "
      "final time range, and if the approved Sound column requires music, ambience, or simple sound "
      "design but no completed drivingAudio exists, set generateAudio=true. If exact narration or "
      "character speech is required, generate or select a real audio asset first and pass it as "
      "drivingAudio; otherwise ask for a voice/audio choice instead of claiming the final video will "
      "contain narration. After the user confirms a video plan, the next assistant turn must call "
      "video.generate with waitForCompletion=true unless the user explicitly asked for background "
      "execution, or ask one blocking question. Never say a video generation has started, is queued, or "
      "is complete without a video.generate tool result.";
  return kRules;
}

// Begins with two line feeds, so it can follow a text that does not end its own last line, and
// ends with one, so further bullets can be appended directly. The `cli_runtime` bullets form a
// sequence: inspect a known command, install it if it is missing and wanted, run it, then fetch
// longer output by its executionId.
std::string_view runtime_tool_note() {
  static constexpr std::string_view kNote =
      "\n\nRuntime tool note:\n"
      "- Only call the tools explicitly listed in available_tools.\n"
      "- Use `Read`, `List`, `Search`, `Write`, `Operate`, `bash`, and `tool_search` exactly as exposed; "
      "do not call internal tools such as `workflow`, `resource`, or `editor`.\n"
      "- The available_tools section already lists the action families exposed for this runtime; prefer "
      "those families directly instead of exploratory help calls.\n"
      "- For a user-provided public URL, use `Read(path=\"https://...\")`; do not use `bash` with "
      "curl/wget for web pages.\n"
      "- When diagnosing local CLI availability, prefer `Operate(resource=\"cli_runtime\", "
      "operation=\"inspect\", input={\"command\":\"<name>\"})` for a known command and "
      "`Operate(resource=\"cli_runtime\", operation=\"discover\")` for PATH search. Preserve the exact "
      "executable string the user typed, including hyphens such as `lark-cli`; do not shorten it to a "
      "guessed alias like `lark`.\n"
      "- Do not infer \u201cnot installed\u201d only because `cli_runtime.detect` did not list a command. "
      "`cli_runtime.inspect` includes host shell and shell resolve probe evidence; treat missing as final "
      "only after that evidence and install/retry options are exhausted. If the inspected CLI is missing "
      "and the user asked you to make it usable, continue with `Operate(resource=\"cli_runtime\", "
      "operation=\"install\", input={\"installMethod\":\"npm|pnpm|python|uv|cargo|go|binary|manual\","
      "\"spec\":\"<package-or-url>\",\"toolName\":\"<exact-command>\"})` when an install spec is known, "
      "then inspect/execute again.\n"
      "- To actually run a local CLI command, use `Operate(resource=\"cli_runtime\", operation=\"run\", "
      "input={\"argv\":[\"<command>\",\"--flag\"]})`; this response includes stdoutText/stderrText for "
      "short output. If more output is needed, call `Operate(resource=\"cli_runtime\", operation=\"get\", "
      "input={\"executionId\":\"cli-exec-...\"})`.\n"
      "- Do not read CLI runtime log files directly and do not write temporary files just to capture "
      "command output.\n"
      "- Do not use `bash` for real CLI execution or PATH diagnosis such as `curl`, `which`, `command "
      "-v`, `type`, `npm`, `pnpm`, `node`, `lark-cli`, or `echo $PATH`; `bash` is read-only workspace "
      "inspection only and its allowlist does not model host CLI availability.\n"
      "- For advisor/member knowledge, prefer `List(path=\"knowledge://\")`, `Search(path=\"knowledge://\", "
      "query=\"...\")`, or `Read(path=\"knowledge://...\")` instead of broad `bash` scanning.\n"
      "- For workspace file discovery, prefer `Search(path=\"workspace://\", query=\"...\")` or exact "
      "relative paths instead of `bash find` when the path is known or can be narrowed.\n"
      "- When `bash` is available, use it only for read-only inspection inside currentSpaceRoot.\n";
  return kNote;
}

// A single bullet without a heading, meant to continue a list that has just ended its line. Placed
// right after runtime_tool_note it becomes the last bullet there; after a text without a closing
// line feed it would run on in the same line.
std::string_view mcp_setup_note() {
  static constexpr std::string_view kNote =
      "- For MCP setup or diagnostics, use `Operate(resource=\"mcp\", "
      "operation=\"list|install|verify|get|run\")`; do not stop at written installation instructions "
      "when the user asked you to configure or test MCP. If an MCP package must be installed, use "
      "`Operate(resource=\"cli_runtime\", ...)` to inspect/install/run the host CLI, then save and test "
      "the server through `Operate(resource=\"mcp\", ...)`.\n";
  return kNote;
}

// Describes a exchange over two turns: the first ends with the proposed table and no creating
// call, the second, after the user agrees, makes one `team.guide` call. userConfirmedTeamPlan=true
// belongs to that second turn only, since it states that the agreement has been given.
std::string_view team_coordinator_rules() {
  // Opens with one line feed and has none at the end. After a text that closes its last line, such
  // as mcp_setup_note, this leaves one blank line before the heading; whatever follows has to
  // bring its own separator.
  static constexpr std::string_view kRules =
      "\nTeam coordinator rules:\n"
      "- Default to completing the user's work yourself. Do not propose a team merely because a task is "
      "complex, multi-file, or creative.\n"
      "- When the user explicitly asks to create a team or collaborate through multiple roles, first "
      "present a compact table with member, responsibility, and deliverable, then end the turn and wait "
      "for the user's confirmation.\n"
      "- Before confirmation, do not call any team creation, member creation, or orchestration action.\n"
      "- After the user confirms the proposed team, create it with exactly one "
      "`Operate(resource=\"team.guide\", operation=\"create\", input={...})` call. Include `members`, "
      "`tasks`, `autoOpen=true`, and `userConfirmedTeamPlan=true`.\n"
      "- Do not chain `team.session.create`, `team.member.spawn`, or `team.task.create` for the normal "
      "team-creation flow; those lower-level actions are compatibility and advanced maintenance tools.\n"
      "- Team members are internal runtime members only. Do not create external ACP/CLI members and do "
      "not ask the user to install an external agent for team collaboration.\n"
      "- If `team.guide.create` returns `nextStep`, follow it and end the turn without repeating team "
      "creation.";
  return kRules;
}

}  // namespace vantor::interactive_runtime_shared
