#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

// The files and addresses the program is given to open (`vantor FILE…`, the menu entry's
// %U, a file dropped on the launcher). The first copy keeps them for the page; a second
// start on the same data folder hands them to the running copy over a socket in the
// private store folder and ends, so they open in the window already there.
namespace vantor::commands::system::opened_files {

// The socket's name in the store folder.
inline constexpr const char* kSocketName = "open-requests.sock";

// The event that tells the page there is something to take.
inline constexpr const char* kOpenRequestedEvent = "app:open-requested";

// The program's own arguments after its options, each made absolute against the folder
// it was started in (a file:// address is taken as its path; an http(s) one as it is).
std::vector<std::string> arguments_to_open(const std::vector<std::string>& arguments,
                                           const std::filesystem::path& started_in);

// Keeps what this copy was started with, for the page's first take.
void keep(const std::vector<std::string>& targets);

// Hands `targets` to the copy that runs on `store_folder`; fails when none answers.
Result<void> hand_to_running_copy(const std::filesystem::path& store_folder, const std::vector<std::string>& targets);

// Serves the socket for later starts until the program ends: what they hand over is kept
// and announced.
void start_serving(std::shared_ptr<const state::AppHandle> app, const std::filesystem::path& store_folder);
void stop_serving();

// "app:take-opened-files": what was given since the last take, each as the page opens it
// — {"files": [{"target", "name", "kind", "path"?, "text"?, "dataUrl"?, "url"?}]}, kind
// "manuscript" (its text), "picture" (its data address), "document" (its path), "link",
// "missing" or "unsupported" — and forgets it.
Json take();

}  // namespace vantor::commands::system::opened_files
