import { useEffect, useState } from "react";
import { t, type MessageKey } from "../i18n";
import { kOpenRequested, takeOpenedFiles, type OpenedFile } from "../ipc/app";
import { openExternal } from "../ipc/chat";
import { events } from "../ipc/events";
import { addFiles } from "../ipc/knowledge";
import { importMediaPictures } from "../ipc/library";
import { createFile } from "../ipc/manuscripts";
import { Banner, Button, Dialog, errorText } from "../ui";
import { navigate } from "./routes";

type Outcome = { done: true } | { failed: string };

const kActions: Partial<Record<OpenedFile["kind"], MessageKey>> = {
  manuscript: "shell.opened.asManuscript",
  picture: "shell.opened.asPicture",
  document: "shell.opened.asDocument",
  link: "shell.opened.asLink",
};

function why(file: OpenedFile): string {
  if (file.kind === "missing") return t("shell.opened.missing");
  if (file.reason === "too-large") return t("shell.opened.tooLarge");
  if (file.reason === "not-text") return t("shell.opened.notText");
  return t("shell.opened.unsupported");
}

// A manuscript named after the file, beside the others; a second one of the same name
// gets a number rather than failing.
async function openAsManuscript(file: OpenedFile): Promise<void> {
  const base = file.name.replace(/\.(md|markdown|txt)$/i, "") || "untitled";
  let failure: unknown;
  for (let attempt = 1; attempt <= 20; ++attempt) {
    const name = attempt === 1 ? `${base}.md` : `${base} (${attempt}).md`;
    try {
      const path = await createFile("", name, "", undefined, file.text ?? "");
      navigate("manuscripts", { open: path });
      return;
    } catch (reason) {
      failure = reason;
    }
  }
  throw failure;
}

async function open(file: OpenedFile): Promise<void> {
  switch (file.kind) {
    case "manuscript":
      return openAsManuscript(file);
    case "picture":
      await importMediaPictures([{ dataUrl: file.dataUrl ?? "", title: file.name.replace(/\.[^.]+$/, "") || file.name }]);
      return navigate("media");
    case "document":
      await addFiles([file.path ?? ""]);
      return navigate("knowledge");
    case "link":
      return openExternal(file.url ?? "");
    default:
      return;
  }
}

// The files the program was asked to open, each with what opening it will do: the user
// says which to take in, and where each went is said.
export function OpenedFiles() {
  const [files, setFiles] = useState<OpenedFile[]>([]);
  const [outcomes, setOutcomes] = useState<Record<number, Outcome>>({});
  const [busy, setBusy] = useState<number>();

  useEffect(() => {
    let live = true;
    const takeMore = () =>
      void takeOpenedFiles().then(
        (more) => live && more.length > 0 && setFiles((held) => [...held, ...more]),
        () => undefined,
      );
    takeMore();
    const off = events.on(kOpenRequested, takeMore);
    return () => {
      live = false;
      off();
    };
  }, []);

  const close = () => {
    setFiles([]);
    setOutcomes({});
  };

  async function run(index: number) {
    const file = files[index];
    if (!file) return;
    setBusy(index);
    try {
      await open(file);
      const next = { ...outcomes, [index]: { done: true as const } };
      // Once everything it could open is opened, the dialog makes way for it.
      const left = files.some((other, at) => kActions[other.kind] && !(next[at] && "done" in next[at]!));
      if (left) setOutcomes(next);
      else close();
    } catch (reason) {
      setOutcomes((held) => ({ ...held, [index]: { failed: errorText(reason) } }));
    } finally {
      setBusy(undefined);
    }
  }

  return (
    <Dialog open={files.length > 0} title={t("shell.opened.title", { count: files.length })} onClose={close}>
      <ul className="opened-files">
        {files.map((file, index) => {
          const action = kActions[file.kind];
          const outcome = outcomes[index];
          return (
            <li key={`${index}-${file.target}`} className="opened-files__item">
              <span className="opened-files__name">{file.name}</span>
              {action ? (
                outcome && "done" in outcome ? (
                  <span className="opened-files__done">{t("shell.opened.done")}</span>
                ) : (
                  <Button busy={busy === index} disabled={busy !== undefined} onClick={() => void run(index)}>
                    {t(action)}
                  </Button>
                )
              ) : (
                <span className="opened-files__why">{why(file)}</span>
              )}
              {outcome && "failed" in outcome ? <Banner tone="error">{outcome.failed}</Banner> : null}
            </li>
          );
        })}
      </ul>
    </Dialog>
  );
}
