import { StrictMode, startTransition } from "react";
import { restorePreferences } from "./app/storedPreferences";
import "./styles/tokens.css";
import "./ui/ui.css";
import "./app/shell.css";

restorePreferences();

// React's renderer, the text catalogs, the Markdown renderer (its parser's tables and the
// sanitiser) and then the application's modules are each evaluated in a task of their own,
// and the first render starts in another: the whole bundle evaluated at once is one
// main-thread task long enough to delay input.
const root = document.getElementById("root");
if (root) {
  void import("react-dom/client").then(({ createRoot }) =>
    import("./i18n")
      .then(() => import("./chat/markdown"))
      .then(() => import("./app/App"))
      .then(({ App }) => {
        setTimeout(() => {
          // The first render as a transition: React yields to the browser every few
          // milliseconds while it builds the shell, so the work is many short tasks, not one.
          startTransition(() => {
            createRoot(root).render(
              <StrictMode>
                <App />
              </StrictMode>,
            );
          });
        }, 0);
      }),
  );
}
