// An MCP tool's result as a person reads it: its structured content as keys and values
// (nested objects and lists folded, long texts cut with a way to see them whole), the
// resource links it carries as named entries the user opens with a click, and whether
// the structured content kept to the output schema the tool declares. Everything the
// server sent is shown as text: nothing of it is rendered as HTML, and nothing opens
// until the user clicks.
import { useId, useMemo, useState } from "react";
import { t } from "../i18n";
import { openExternal } from "../ipc/chat";
import { readMcpResource, type ResourceContents } from "../ipc/mcpResults";
import { Button, errorText } from "../ui";
import { asRecord, str } from "./turnView";
import "./mcpResult.css";

export interface ResourceLink {
  uri: string;
  name: string;
  title?: string;
  description?: string;
  mimeType?: string;
}

export interface McpResult {
  serverId: string;
  // Present when the result carries structured content (which may itself be null).
  structured?: { value: unknown };
  // The back end checked the structured content against the tool's output schema (it
  // lets no result through that breaks it).
  checked: boolean;
  links: ResourceLink[];
}

const isRecord = (value: unknown): value is Record<string, unknown> => Boolean(value) && typeof value === "object" && !Array.isArray(value);

// The MCP result a tool card's output text holds, or nothing when it holds none (another
// tool's output, or text that is not JSON).
export function mcpResultOf(output: string): McpResult | undefined {
  const trimmed = output.trim();
  if (!trimmed.startsWith("{")) return undefined;
  let root: unknown;
  try {
    root = JSON.parse(trimmed);
  } catch {
    return undefined;
  }
  const outer = asRecord(root);
  const data = isRecord(outer.data) ? outer.data : outer;
  if (data.kind !== "mcp_tool") return undefined;
  const response = asRecord(data.response);
  const result = isRecord(response.result) ? response.result : response;
  const content = Array.isArray(result.content) ? result.content : [];
  const links = content.filter(isRecord).flatMap((item): ResourceLink[] => {
    if (item.type !== "resource_link" || !str(item.uri)) return [];
    return [
      {
        uri: str(item.uri),
        name: str(item.name) || str(item.uri),
        ...(str(item.title) ? { title: str(item.title) } : {}),
        ...(str(item.description) ? { description: str(item.description) } : {}),
        ...(str(item.mimeType) ? { mimeType: str(item.mimeType) } : {}),
      },
    ];
  });
  const hasStructured = "structuredContent" in result;
  if (!hasStructured && links.length === 0) return undefined;
  return {
    serverId: str(data.serverId),
    ...(hasStructured ? { structured: { value: result.structuredContent } } : {}),
    checked: hasStructured && data.outputSchemaChecked === true,
    links,
  };
}

// The session's refusal of a result whose structured content broke the schema its tool
// declares (or that carried none), as the failed call's output holds it.
const kSchemaRefusal = /MCP tool `[^`]*` (?:returned structured content that does not match its output schema|declares an output schema, but its result carries no structured content)/;

export function schemaRefused(output: string): boolean {
  return kSchemaRefusal.test(output);
}

// A text longer than this is cut, with a button that shows it whole.
const kShortText = 200;
// Deeper than this a value is shown as its JSON text.
const kMaxDepth = 12;

function LongText({ text }: { text: string }) {
  const [whole, setWhole] = useState(false);
  if (text.length <= kShortText) return <span className="mcp-value mcp-value--text">{text}</span>;
  return (
    <span className="mcp-value mcp-value--text">
      {whole ? text : `${text.slice(0, kShortText)}…`}{" "}
      <Button variant="ghost" size="small" aria-expanded={whole} onClick={() => setWhole(!whole)}>
        {whole ? t("chat.result.showLess") : t("chat.result.showAll", { count: text.length })}
      </Button>
    </span>
  );
}

function Scalar({ value }: { value: unknown }) {
  if (typeof value === "string") return <LongText text={value} />;
  if (value === null || value === undefined) return <span className="mcp-value mcp-value--empty">{t("chat.result.null")}</span>;
  if (typeof value === "boolean") return <span className="mcp-value">{t(value ? "chat.result.true" : "chat.result.false")}</span>;
  return <span className="mcp-value">{String(value)}</span>;
}

// An object's keys and values, or a list's entries, each value folded when it is an
// object or a list itself.
function Entries({ value, depth }: { value: Record<string, unknown> | unknown[]; depth: number }) {
  if (depth > kMaxDepth) return <LongText text={JSON.stringify(value)} />;
  if (Array.isArray(value)) {
    if (value.length === 0) return <span className="mcp-value mcp-value--empty">{t("chat.result.emptyList")}</span>;
    return (
      <ol className="mcp-structured__list">
        {value.map((entry, index) => (
          <li key={index}>
            <Value value={entry} depth={depth + 1} label={t("chat.result.entry", { n: index + 1 })} />
          </li>
        ))}
      </ol>
    );
  }
  const keys = Object.keys(value);
  if (keys.length === 0) return <span className="mcp-value mcp-value--empty">{t("chat.result.emptyObject")}</span>;
  return (
    <dl className="mcp-structured__fields">
      {keys.map((key) => (
        <div key={key} className="mcp-structured__field">
          <dt>{key}</dt>
          <dd>
            <Value value={value[key]} depth={depth + 1} label={key} />
          </dd>
        </div>
      ))}
    </dl>
  );
}

function Value({ value, depth, label }: { value: unknown; depth: number; label: string }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  if (!Array.isArray(value) && !isRecord(value)) return <Scalar value={value} />;
  const count = Array.isArray(value) ? value.length : Object.keys(value).length;
  if (count === 0) return <Entries value={value} depth={depth} />;
  const summary = Array.isArray(value) ? t("chat.result.items", { count }) : t("chat.result.fields", { count });
  return (
    <div className="mcp-structured__nested">
      <Button
        variant="ghost"
        size="small"
        className="disclosure"
        aria-expanded={open}
        aria-controls={id}
        aria-label={`${label}: ${summary}`}
        onClick={() => setOpen(!open)}
      >
        <span aria-hidden="true">{open ? "▾" : "▸"}</span> {summary}
      </Button>
      <div id={id} hidden={!open}>
        {open ? <Entries value={value} depth={depth} /> : null}
      </div>
    </div>
  );
}

// A file address names a file on this computer; any other address but the web's is the
// server's own, read from it.
type LinkRoad = "web" | "file" | "server";

function roadOf(uri: string): LinkRoad {
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(uri)?.[1]?.toLowerCase();
  if (scheme === "http" || scheme === "https") return "web";
  if (scheme === "file") return "file";
  return "server";
}

// The path a file address names on this computer; none for a file on another host.
export function filePathOf(uri: string): string | undefined {
  try {
    const url = new URL(uri);
    if (url.protocol !== "file:" || (url.host && url.host !== "localhost")) return undefined;
    return decodeURIComponent(url.pathname);
  } catch {
    return undefined;
  }
}

function contentsText(contents: ResourceContents[]): string[] {
  return contents.map((entry) =>
    typeof entry.text === "string" ? entry.text : t("chat.result.binary", { type: entry.mimeType || t("chat.result.unknownType") }),
  );
}

function LinkEntry({ link, serverId }: { link: ResourceLink; serverId: string }) {
  const road = roadOf(link.uri);
  const path = road === "file" ? filePathOf(link.uri) : undefined;
  const [busy, setBusy] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [failed, setFailed] = useState<{ reason: unknown }>();
  const [shown, setShown] = useState<string[] | undefined>();
  const name = link.title || link.name;
  const act = async () => {
    setFailed(undefined);
    if (road === "server" && shown) {
      setShown(undefined);
      return;
    }
    setBusy(true);
    try {
      if (road === "web") await openExternal(link.uri);
      else if (road === "file" && path) await openExternal(path);
      else {
        const contents = await readMcpResource(serverId, link.uri);
        setShown(contents.length ? contentsText(contents) : [t("chat.result.noContents")]);
      }
    } catch (reason) {
      setFailed({ reason });
    } finally {
      setBusy(false);
    }
  };
  const action =
    road === "web" ? t("chat.result.openWeb") : road === "file" ? t("chat.result.openFile") : shown ? t("chat.result.hideContents") : t("chat.result.read");
  return (
    <li className="mcp-link">
      <div className="mcp-link__what">
        <span className="mcp-link__name">{name}</span>
        <span className="mcp-link__uri">{link.uri}</span>
        {link.description ? <span className="mcp-link__description">{link.description}</span> : null}
      </div>
      {road !== "file" || path ? (
        <Button size="small" busy={busy} aria-label={`${action}: ${name}`} aria-expanded={road === "server" ? Boolean(shown) : undefined} onClick={() => void act()}>
          {action}
        </Button>
      ) : (
        <span className="mcp-link__note">{t("chat.result.otherHost")}</span>
      )}
      {failed ? (
        <p className="error mcp-link__error" role="alert">
          {t(road === "server" ? "chat.result.readFailed" : "chat.result.openFailed", { error: errorText(failed.reason) })}
        </p>
      ) : null}
      {shown ? (
        <div className="mcp-link__contents">
          {shown.map((text, index) => (
            <pre key={index} tabIndex={0} aria-label={t("chat.result.contentsOf", { name })}>
              {text}
            </pre>
          ))}
        </div>
      ) : null}
    </li>
  );
}

export function McpResultView({ output }: { output: string }) {
  const result = useMemo(() => mcpResultOf(output), [output]);
  const titleId = useId();
  const linksId = useId();
  if (!result) return null;
  const { structured } = result;
  return (
    <div className="mcp-result">
      {structured ? (
        <section className="mcp-structured" aria-labelledby={titleId}>
          <h4 id={titleId}>
            {t("chat.result.structured")}
            {result.checked ? <span className="badge mcp-structured__checked" data-status="done">{t("chat.result.checked")}</span> : null}
          </h4>
          {Array.isArray(structured.value) || isRecord(structured.value) ? (
            <Entries value={structured.value} depth={0} />
          ) : (
            <Scalar value={structured.value} />
          )}
        </section>
      ) : null}
      {result.links.length ? (
        <section className="mcp-links" aria-labelledby={linksId}>
          <h4 id={linksId}>{t("chat.result.links")}</h4>
          <ul>
            {result.links.map((link, index) => (
              <LinkEntry key={`${index}:${link.uri}`} link={link} serverId={result.serverId} />
            ))}
          </ul>
        </section>
      ) : null}
    </div>
  );
}
