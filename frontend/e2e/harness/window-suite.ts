// The preamble every real-window suite shares: whether the window can be driven here
// at all (said once in the log when not, so a skipped suite is never mistaken for a
// passed one), and the window and home a test opened closed after it.
import { afterEach } from "vitest";
import type { TempHome } from "./backend";
import { windowPrerequisites, type WindowRun } from "./webdriver";

export interface WindowHeld {
  win?: WindowRun;
  home?: TempHome;
}

export interface WindowSuite {
  // Why the suite cannot run here, or undefined when it can.
  missing: string | undefined;
  held: WindowHeld;
}

// `what` names the suite in the skip line; `also` checks what this suite needs beyond
// the window itself.
export function windowSuite(what: string, also?: () => string | undefined): WindowSuite {
  const missing = windowPrerequisites() ?? also?.();
  if (missing) console.log(`${what} is skipped: ${missing}`);
  const held: WindowHeld = {};
  afterEach(async () => {
    const { win, home } = held;
    delete held.win;
    delete held.home;
    try {
      await win?.close();
    } finally {
      home?.remove();
    }
  });
  return { missing, held };
}
