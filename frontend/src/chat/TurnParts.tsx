import { useId, useState } from "react";
import { t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { Button } from "../ui";
import {
  StepDoneIcon,
  StepFailedIcon,
  StepIdleIcon,
  StepRunningIcon,
  StepWaitingIcon,
} from "../ui/icons";
import { approvalHeading } from "./ApprovalBar";
import { McpResultView, schemaRefused } from "./McpResultView";
import { argumentsText, type Approval, type ThinkingBlock, type ToolCard } from "./turn";

function Disclosure({
  label,
  open,
  onToggle,
  children,
  className,
}: {
  label: string;
  open: boolean;
  onToggle: () => void;
  children: React.ReactNode;
  className?: string;
}) {
  const id = useId();
  return (
    <div className={className}>
      <Button variant="ghost" size="small" className="disclosure" aria-expanded={open} aria-controls={id} onClick={onToggle}>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span> {label}
      </Button>
      <div id={id} hidden={!open}>
        {open ? children : null}
      </div>
    </div>
  );
}

export function ThinkingView({ block }: { block: ThinkingBlock }) {
  // Open while the model thinks, folded once it has finished; the user may flip it either way.
  const [override, setOverride] = useState<boolean | null>(null);
  const open = override ?? !block.finished;
  return (
    <Disclosure
      className="thinking"
      label={block.finished ? t("chat.thinking.done") : t("chat.thinking.running")}
      open={open}
      onToggle={() => setOverride(!open)}
    >
      <pre className="thinking-text">{block.text}</pre>
    </Disclosure>
  );
}

export const statusKey: Record<ToolCard["status"], MessageKey> = {
  running: "chat.tool.running",
  done: "chat.tool.done",
  failed: "chat.tool.failed",
  "waiting-approval": "chat.tool.waiting",
  denied: "chat.tool.denied",
  lapsed: "chat.tool.lapsed",
  declined: "chat.tool.formDeclined",
  cancelled: "chat.tool.formCancelled",
};

// A person's name for what a call does; an unknown tool keeps its own name.
export function stepName(name: string): string {
  const lower = name.toLowerCase();
  const mcp = /^mcp__([^_]+(?:_[^_]+)*)__(.+)$/.exec(name);
  if (mcp) return t("chat.step.mcp", { server: mcp[1]!, tool: mcp[2]! });
  const known: Record<string, MessageKey> = {
    shell: "chat.step.shell",
    bash: "chat.step.shell",
    read: "chat.step.read",
    read_file: "chat.step.read",
    write: "chat.step.write",
    write_file: "chat.step.write",
    list: "chat.step.list",
    search: "chat.step.search",
    knowledge_glob: "chat.step.knowledge",
    knowledge_grep: "chat.step.knowledge",
    knowledge_read: "chat.step.knowledge",
    skill: "chat.step.skill",
    mcp: "chat.step.mcpAny",
    // The runtime's own look-up among the tools it holds back: shown as what it does.
    tool_search: "chat.step.toolSearch",
  };
  const key = known[lower];
  return key ? t(key) : t("chat.tool.label", { name: name || "tool" });
}

// The one line a step shows folded: what it worked on, from its arguments.
function stepLine(input: unknown): string {
  if (typeof input === "string") return input;
  if (!input || typeof input !== "object") return "";
  const record = input as Record<string, unknown>;
  for (const key of ["command", "path", "query", "pattern", "url", "message", "name"]) {
    const value = record[key];
    if (typeof value === "string" && value.trim()) return value;
  }
  const first = Object.values(record).find((value) => typeof value === "string" && value.trim());
  return typeof first === "string" ? first : "";
}

// One call of the model's, as a compact step: what it is and what it works on, with its
// description, raw arguments and output behind one toggle.
export function ToolCardView({ card }: { card: ToolCard }) {
  const [open, setOpen] = useState(false);
  const titleId = useId();
  const detailsId = useId();
  const input = argumentsText(card.input);
  const line = stepLine(card.input).split("\n")[0]!.slice(0, 160);
  const hasDetails = Boolean(card.description || input || card.output);
  return (
    <article className={`tool-card tool-${card.status}`} aria-labelledby={titleId} data-call-id={card.callId}>
      <header>
        <StepIcon status={card.status} />
        <span id={titleId} className="tool-name">
          {stepName(card.name)}
        </span>
        {line ? (
          <span className="tool-line" title={line} data-user-content>
            {line}
          </span>
        ) : null}
        <span className="badge" data-status={card.status} role="status">
          {t(statusKey[card.status])}
        </span>
        {hasDetails ? (
          <Button variant="ghost" size="small" className="disclosure" aria-expanded={open} aria-controls={detailsId} onClick={() => setOpen(!open)}>
            {t("chat.step.details")}
          </Button>
        ) : null}
      </header>
      {card.status === "running" && card.progress ? (
        <pre className="tool-progress" aria-label={t("chat.tool.progress")}>
          {card.progress.slice(-2000)}
        </pre>
      ) : null}
      {card.status === "denied" ? (
        <p className="tool-note">{t("chat.tool.deniedNote", { note: backendText(card.note) || t("chat.approval.deniedByYou") })}</p>
      ) : null}
      {card.status === "lapsed" ? <p className="tool-note">{t("chat.tool.lapsedNote")}</p> : null}
      {card.status === "declined" || card.status === "cancelled" ? (
        <p className="tool-note">{t(card.status === "declined" ? "chat.tool.formDeclinedNote" : "chat.tool.formCancelledNote")}</p>
      ) : null}
      {card.status === "done" && card.output ? <McpResultView output={card.output} /> : null}
      {card.status === "failed" && schemaRefused(card.output) ? <p className="tool-note">{t("chat.result.schemaBroken")}</p> : null}
      <div id={detailsId} className="tool-details" hidden={!open}>
        {open ? (
          <>
            {card.description ? <p className="tool-description">{backendText(card.description)}</p> : null}
            {input ? (
              <>
                <h4>{t("chat.tool.input")}</h4>
                <pre className="tool-input">{input}</pre>
              </>
            ) : null}
            {card.output ? (
              <>
                <h4>{t("chat.tool.output")}</h4>
                <pre className="tool-output">{card.output}</pre>
              </>
            ) : null}
          </>
        ) : null}
      </div>
    </article>
  );
}

function StepIcon({ status }: { status: ToolCard["status"] }) {
  const Glyph =
    status === "running"
      ? StepRunningIcon
      : status === "done"
        ? StepDoneIcon
        : status === "waiting-approval"
          ? StepWaitingIcon
          : status === "failed" || status === "denied"
            ? StepFailedIcon
            : StepIdleIcon;
  return <Glyph aria-hidden="true" size={16} className="tool-icon" />;
}

// What became of a request that showed in no call's card.
export function ApprovalResult({ approval }: { approval: Approval }) {
  return (
    <p className={`approval-result approval-${approval.state}`} role="status">
      {approvalHeading(approval)} · {approval.state === "approved" ? t("chat.approval.approved") : t("chat.approval.denied")}
    </p>
  );
}
