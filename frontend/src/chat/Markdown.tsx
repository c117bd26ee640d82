import { memo, useMemo, type MouseEvent } from "react";
import { openExternal } from "../ipc/chat";
import { renderMarkdown, splitBlocks } from "./markdown";

const Piece = memo(function Piece({ source }: { source: string }) {
  const html = useMemo(() => renderMarkdown(source), [source]);
  return <div className="md-piece" dangerouslySetInnerHTML={{ __html: html }} />;
});

// Every link of model output opens through the system opener; nothing navigates the window.
export function onMarkdownClick(event: MouseEvent<HTMLElement>, onError?: (message: string) => void): void {
  const target = event.target as Element | null;
  const anchor = target?.closest?.("a");
  if (!anchor) return;
  event.preventDefault();
  const href = anchor.getAttribute("href");
  if (href && anchor.hasAttribute("data-external-link")) {
    openExternal(href).catch((error: unknown) => onError?.(error instanceof Error ? error.message : String(error)));
  }
}

// Markdown that may still be growing: finished pieces render once, the tail every frame.
export function Markdown({ source, onError }: { source: string; onError?: (message: string) => void }) {
  const { done, tail } = useMemo(() => splitBlocks(source), [source]);
  return (
    <div
      className="md"
      onClick={(event) => onMarkdownClick(event, onError)}
      onAuxClick={(event) => onMarkdownClick(event, onError)}
    >
      {done.map((piece, index) => (
        <Piece key={index} source={piece} />
      ))}
      {tail ? <Piece key={`tail-${done.length}`} source={tail} /> : null}
    </div>
  );
}
