// src/shell/navigation_policy.h
//
// Where the window's web view may go. The page shows model output and the user's
// files, so a link or a script in them could send the view, or a request from it,
// anywhere; the view is judged before its request leaves, not on the answer.
#pragma once

#include <string_view>

namespace vantor::shell {

enum class NavigationVerdict {
  stay,             // the front end's own pages and the files of the asset scheme
  refuse,           // nothing is requested and nothing opens
  open_in_browser,  // refused here, handed to the user's browser
};

// The verdict for a navigation of any frame to `uri`. Only the front end's own origin
// ("vantor://app"), the asset origin ("vantor-asset://asset") and the blank page stay; a
// web address the user clicked opens in the browser; everything else, a page's own
// redirect to a web address included, is refused.
NavigationVerdict judge_navigation(std::string_view uri, bool user_gesture);

}  // namespace vantor::shell
