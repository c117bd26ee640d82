import { StrictMode, startTransition } from "react";
import { createRoot } from "react-dom/client";
import { restorePreferences } from "./app/preferences";
import "./styles/tokens.css";
import "./ui/ui.css";
import "./app/shell.css";

restorePreferences();

// The application's modules are evaluated in a task of their own, after React's: the
// whole bundle evaluated at once is one main-thread task long enough to delay input.
const root = document.getElementById("root");
if (root) {
  void import("./app/App").then(({ App }) => {
    // The first render as a transition: React yields to the browser every few
    // milliseconds while it builds the shell, so the work is many short tasks, not one.
    startTransition(() => {
      createRoot(root).render(
        <StrictMode>
          <App />
        </StrictMode>,
      );
    });
  });
}
