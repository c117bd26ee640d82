import { Fragment, useEffect, useId, useRef, type ReactNode } from "react";
import { t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { Button, errorText } from "../ui";
import type { ApprovalAnswer } from "./approvals";
import type { Approval } from "./turn";

// The keys that answer the request on the bar, wherever the focus is in the chat.
const kShortcuts: Record<ApprovalAnswer, { key: string; label: string }> = {
  approve: { key: "y", label: "Alt+Y" },
  deny: { key: "n", label: "Alt+N" },
  always: { key: "a", label: "Alt+A" },
};

export function approvalKindKey(approval: Approval): MessageKey {
  return approval.kind === "cli" ? "chat.approval.cli" : approval.kind === "mcp" ? "chat.approval.mcp" : "chat.approval.tool";
}

// A catalog sentence with names set in as elements of their own: a tool's or a server's
// name is not the page's words, and is marked as such.
function withNames(key: MessageKey, names: Record<string, ReactNode>, values: Record<string, string> = {}): ReactNode[] {
  const marks = Object.fromEntries(Object.keys(names).map((name) => [name, `\u0000${name}\u0000`]));
  return t(key, { ...values, ...marks })
    .split("\u0000")
    .map((part, index) => (index % 2 === 1 && part in names ? <Fragment key={index}>{names[part]}</Fragment> : part));
}

// What is asked, as a heading line: the kind of request and what it names. An MCP tool is
// named by the title its server gives it (the server's words), else by its name there.
export function approvalHeading(approval: Approval): ReactNode[] {
  const kind = t(approvalKindKey(approval));
  const mcp = approval.mcp;
  if (!mcp) return [t("chat.approval.heading", { kind, title: backendText(approval.title) })];
  const title = mcp.toolTitle ? <span data-foreign="server">{mcp.toolTitle}</span> : <code>{mcp.tool}</code>;
  return withNames("chat.approval.heading", { title }, { kind });
}

// The one place a waiting request is answered: above the composer, saying what will run
// and where, with its keys. Requests that wait together are answered one after another.
export function ApprovalBar({
  approvals,
  onAnswer,
}: {
  approvals: Approval[];
  onAnswer: (approval: Approval, answer: ApprovalAnswer) => void;
}) {
  const titleId = useId();
  const approval = approvals[0];
  const always = approval?.kind === "cli" && approval.scopes.includes("always");
  const busy = approval?.state === "answering";
  const latest = useRef({ approval, always, busy, onAnswer });
  latest.current = { approval, always, busy, onAnswer };

  useEffect(() => {
    if (!approval) return;
    const onKey = (event: KeyboardEvent) => {
      if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey || event.isComposing) return;
      const { approval: current, always: canAlways, busy: answering, onAnswer: answer } = latest.current;
      if (!current || answering) return;
      const key = event.key.toLowerCase();
      const which = (Object.keys(kShortcuts) as ApprovalAnswer[]).find((name) => kShortcuts[name].key === key);
      if (!which || (which === "always" && !canAlways)) return;
      event.preventDefault();
      answer(current, which);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [approval]);

  if (!approval) return null;
  const button = (answer: ApprovalAnswer, label: MessageKey, variant: "primary" | "secondary") => (
    <Button
      variant={variant}
      busy={busy}
      aria-keyshortcuts={kShortcuts[answer].label}
      onClick={() => onAnswer(approval, answer)}
    >
      {t(label)}
    </Button>
  );
  return (
    <section className={`approval-bar approval-${approval.state}`} role="group" aria-labelledby={titleId}>
      <div className="approval-bar__what">
        <h3 id={titleId}>{approvalHeading(approval)}</h3>
        {approval.mcp ? (
          <p className="approval-bar__where">
            {withNames("chat.approval.mcpRuns", { tool: <code>{approval.mcp.tool}</code>, server: <code>{approval.mcp.server}</code> })}
          </p>
        ) : approval.description ? (
          <p className="approval-bar__where">{backendText(approval.description)}</p>
        ) : null}
        {approval.destructive || approval.readOnly ? (
          <p className="approval-bar__where approval-bar__hint">{t(approval.destructive ? "chat.approval.destructive" : "chat.approval.readOnly")}</p>
        ) : null}
        {approval.detail ? <pre className="approval-detail">{approval.detail}</pre> : null}
        {approvals.length > 1 ? <p className="approval-bar__more">{t("chat.approval.more", { count: approvals.length - 1 })}</p> : null}
        {approval.error ? (
          <p className="error" role="alert">
            {errorText(approval.error.reason)}
          </p>
        ) : null}
      </div>
      <div className="approval-actions">
        {button("approve", "chat.approval.approve", "primary")}
        {button("deny", "chat.approval.deny", "secondary")}
        {always ? button("always", "chat.approval.always", "secondary") : null}
        {/* Said to screen readers by each button's aria-keyshortcuts. */}
        <p className="approval-bar__keys" aria-hidden="true">
          {(["approve", "deny", ...(always ? ["always"] : [])] as ApprovalAnswer[]).map((answer) => (
            <kbd key={answer}>{kShortcuts[answer].label}</kbd>
          ))}
        </p>
      </div>
    </section>
  );
}
