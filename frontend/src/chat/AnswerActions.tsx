import { LiveMessage } from "../ui/LiveMessage";
import { useMemo, useState } from "react";
import { navigate } from "../app/routes";
import { t } from "../i18n";
import { IpcError } from "../ipc/ipcError";
import { createFile } from "../ipc/manuscripts";
import { errorText, IconButton, Menu, type Failure } from "../ui";
import { copyText } from "../ui/clipboard";
import { CheckIcon, CodeIcon, CopyIcon, RichPostIcon, SaveDraftIcon } from "../ui/icons";

export interface CodeBlock {
  lang: string;
  code: string;
}

// The fenced code blocks of an answer's Markdown, in order; a block the answer never
// closed runs to its end, as it is drawn. Read a line at a time where it stands in the
// text, so a long answer's lines are not each made into a string of their own.
const kOpenFence = / {0,3}(`{3,}|~{3,})[^\S\n]*([^`\s]*)/y;
const kCloseFence = / {0,3}(`{3,}|~{3,})[^\S\n]*(?:\n|$)/y;
export function codeBlocks(markdown: string): CodeBlock[] {
  const blocks: CodeBlock[] = [];
  let open: { fence: string; lang: string; from: number } | null = null;
  for (let pos = 0; pos <= markdown.length; ) {
    const end = markdown.indexOf("\n", pos);
    const next = end < 0 ? markdown.length + 1 : end + 1;
    if (open) {
      kCloseFence.lastIndex = pos;
      const close = kCloseFence.exec(markdown);
      if (close && close[1]![0] === open.fence[0] && close[1]!.length >= open.fence.length) {
        blocks.push({ lang: open.lang, code: markdown.slice(open.from, pos - 1) });
        open = null;
      }
    } else {
      kOpenFence.lastIndex = pos;
      const start = kOpenFence.exec(markdown);
      if (start) open = { fence: start[1]!, lang: start[2] ?? "", from: next };
    }
    pos = next;
  }
  if (open) blocks.push({ lang: open.lang, code: markdown.slice(open.from) });
  return blocks;
}

// A file name from the answer's first line. The answer is the model's: whatever it holds,
// the name stays one plain file name in the manuscripts' root.
export function draftName(text: string, fallback: string): string {
  const first =
    text
      .split("\n")
      .map((line) => line.replace(/^[#>*\-\s]+/, "").trim())
      .find((line) => line !== "") ?? "";
  const cleaned = first
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, " ")
    .replace(/\s+/g, " ")
    .replace(/^[.\s]+/, "")
    .trim()
    .slice(0, 40)
    .trim();
  return cleaned || fallback;
}

// What the back end says when the name is taken.
const kNameTaken = "已存在同名";

// Makes a manuscript holding the text: a Markdown draft, or a rich post whose body it is.
// A name already taken gets a number, so nothing the user wrote before is overwritten.
export async function saveAsManuscript(text: string, kind: "" | "post" = ""): Promise<string> {
  const base = draftName(text, t(kind === "post" ? "chat.answer.postName" : "chat.answer.draftName"));
  const extension = kind === "post" ? "" : ".md";
  for (let attempt = 1; ; attempt++) {
    const stem = attempt === 1 ? base : `${base} (${attempt})`;
    try {
      return await createFile("", `${stem}${extension}`, kind, kind === "post" ? stem : undefined, text);
    } catch (error) {
      const taken = error instanceof IpcError && error.message.includes(kNameTaken);
      if (attempt >= 20 || !taken) throw error;
    }
  }
}

// The actions on one finished answer: copy it, or keep it as a draft in the manuscripts.
export function AnswerActions({ text, onError }: { text: string; onError: (failure: Failure) => void }) {
  const [copied, setCopied] = useState(false);
  const [saving, setSaving] = useState<"" | "draft" | "post">("");
  // Only how many code blocks there are is kept: the blocks and their menu's items are
  // made when one is copied or the menu opens, as a long answer has hundreds of them.
  const blockCount = useMemo(() => codeBlocks(text).length, [text]);
  const [said, announce] = useState("");
  const copyCode = (code: string) =>
    void copyText(code).then(
      () => {
        announce(t("chat.answer.codeCopied"));
        setTimeout(() => announce(""), 1500);
      },
      (error) => onError({ told: () => t("chat.answer.copyFailed", { reason: errorText(error) }) }),
    );
  // Opens what was made where it is worked on.
  const save = (what: "draft" | "post") => {
    setSaving(what);
    saveAsManuscript(text, what === "post" ? "post" : "").then(
      (path) => {
        setSaving("");
        navigate("manuscripts", { open: path });
      },
      (error) => {
        setSaving("");
        onError({ told: () => t(what === "post" ? "chat.answer.postFailed" : "chat.answer.saveFailed", { reason: errorText(error) }) });
      },
    );
  };
  return (
    <div className="answer-actions" role="group" aria-label={t("chat.answer.actions")}>
      {blockCount === 1 ? <IconButton icon={CodeIcon} label={t("chat.answer.copyCode")} onClick={() => copyCode(codeBlocks(text)[0]!.code)} /> : null}
      {blockCount > 1 ? (
        <Menu
          label={t("chat.answer.copyCode")}
          icon={CodeIcon}
          items={() =>
            codeBlocks(text).map((block, index) => ({
              label: t("chat.answer.copyBlock", { n: index + 1, lang: block.lang || t("chat.answer.plainCode") }),
              onSelect: () => copyCode(block.code),
            }))
          }
        />
      ) : null}
      <LiveMessage text={said} inline />
      <IconButton
        icon={copied ? CheckIcon : CopyIcon}
        label={copied ? t("chat.answer.copied") : t("chat.answer.copy")}
        onClick={() =>
          void copyText(text).then(
            () => {
              // The button's new name is not read out by every screen reader: the status says it.
              setCopied(true);
              announce(t("chat.answer.copied"));
              setTimeout(() => {
                setCopied(false);
                announce("");
              }, 1500);
            },
            (error) => onError({ told: () => t("chat.answer.copyFailed", { reason: errorText(error) }) }),
          )
        }
      />
      <IconButton
        icon={SaveDraftIcon}
        label={saving === "draft" ? t("chat.answer.savingDraft") : t("chat.answer.saveDraft")}
        disabled={saving !== ""}
        onClick={() => save("draft")}
      />
      <IconButton
        icon={RichPostIcon}
        label={saving === "post" ? t("chat.answer.makingPost") : t("chat.answer.makePost")}
        disabled={saving !== ""}
        onClick={() => save("post")}
      />
    </div>
  );
}
