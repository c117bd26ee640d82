import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { restorePreferences } from "./app/preferences";
import "./styles/tokens.css";
import "./ui/ui.css";
import "./app/shell.css";

restorePreferences();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
