import { useEffect, useState } from "react";
import { ChatScreen } from "../chat/ChatScreen";
import { t, type MessageKey } from "../i18n";
import { invoke } from "../ipc";

type Area = "chat" | "knowledge" | "manuscripts" | "media" | "kestrix" | "agents" | "settings";
const areas: Area[] = ["chat", "knowledge", "manuscripts", "media", "kestrix", "agents", "settings"];

export function App() {
  const [area, setArea] = useState<Area>("chat");
  const [version, setVersion] = useState("");
  useEffect(() => {
    invoke<string>("app:get-version").then(setVersion, () => setVersion(""));
  }, []);
  return (
    <div className="app">
      <nav aria-label="Vantor">
        <ul>
          {areas.map((name) => (
            <li key={name}>
              <button type="button" aria-current={area === name ? "page" : undefined} onClick={() => setArea(name)}>
                {t(`shell.nav.${name}` as MessageKey)}
              </button>
            </li>
          ))}
        </ul>
        <span id="version">{version}</span>
      </nav>
      <main>{area === "chat" ? <ChatScreen /> : <p>{t("shell.notBuilt")}</p>}</main>
    </div>
  );
}
