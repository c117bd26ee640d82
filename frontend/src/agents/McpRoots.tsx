import { useEffect, useState } from "react";
import { t } from "../i18n";
import { readMcpRoots, setMcpRoots, type McpServer, type RootFolder, type RootsView } from "../ipc/agents";
import { Banner, Button, Checkbox, TextField } from "../ui";
import { mcpServers } from "./mcpStore";
import { useAction } from "./useAction";

function FolderLabel({ folder }: { folder: RootFolder }) {
  return folder.relative === "" ? (
    <>
      {t("agents.mcp.roots.workspace")} <code>{folder.path}</code>
    </>
  ) : (
    <code>{folder.relative}</code>
  );
}

// Which folders of the workspace the server may see: none until the user ticks some.
// The server is told only of these, and a connected server hears of each change.
export function McpRoots({ server }: { server: McpServer }) {
  const [view, setView] = useState<RootsView | undefined>();
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [typed, setTyped] = useState("");
  const { busy, error, run } = useAction();

  const take = (read: RootsView) => {
    setView(read);
    setChosen(new Set(read.folders.filter((folder) => folder.inside).map((folder) => folder.path)));
  };
  useEffect(() => {
    let current = true;
    readMcpRoots(server.id).then((read) => current && take(read), () => undefined);
    return () => {
      current = false;
    };
  }, [server.id]);

  if (view === undefined) return null;
  // The offered folders, then those chosen earlier deeper in the workspace.
  const shown: RootFolder[] = [
    ...view.choices,
    ...view.folders.filter((folder) => folder.inside && !view.choices.some((choice) => choice.path === folder.path)),
  ];
  const gone = view.folders.filter((folder) => !folder.inside);
  const saved = view.folders.filter((folder) => folder.inside).length;

  const choose = (path: string, checked: boolean) =>
    setChosen((before) => {
      const next = new Set(before);
      if (checked) next.add(path);
      else next.delete(path);
      return next;
    });
  const save = () =>
    run("save", async () => {
      const folders = [...chosen, ...(typed.trim() ? [typed.trim()] : [])];
      await setMcpRoots(server.id, folders);
      setTyped("");
      take(await readMcpRoots(server.id));
      // A server whose roots appeared or went entirely was disconnected, to be told anew.
      void mcpServers.reload();
    });

  const legend = t("agents.mcp.roots.legend", { name: server.name });
  const state = saved === 0 ? t("agents.mcp.roots.none") : t("agents.mcp.roots.some", { count: saved });
  // Folded until the user opens it: the summary already says what the server may see.
  return (
    <details className="agents-listed agents-roots">
      <summary>
        {legend}
        <span className="agents-item__where"> · {state}</span>
      </summary>
      <div role="group" aria-label={legend} aria-describedby={`mcp-roots-${server.id}`}>
        <p id={`mcp-roots-${server.id}`} className="agents-listed__note">{t("agents.mcp.roots.intro")}</p>
        <p role="status">{state}</p>
        <ul className="agents-listed__choices">
          {shown.map((folder) => (
            <li key={folder.path}>
              <Checkbox checked={chosen.has(folder.path)} onChange={(checked) => choose(folder.path, checked)}
                label={<FolderLabel folder={folder} />} />
            </li>
          ))}
        </ul>
        {gone.map((folder) => (
          <Banner key={folder.path} tone="warning">{t("agents.mcp.roots.gone", { folder: folder.path })}</Banner>
        ))}
        <TextField label={t("agents.mcp.roots.other")} value={typed} autoComplete="off"
          onChange={(event) => setTyped(event.target.value)} />
        <div className="setup-form__actions">
          <Button busy={busy === "save"} disabled={busy !== ""} onClick={() => void save()}>
            {t("agents.mcp.roots.save")}
          </Button>
        </div>
        {error ? <Banner tone="error">{error}</Banner> : null}
      </div>
    </details>
  );
}
