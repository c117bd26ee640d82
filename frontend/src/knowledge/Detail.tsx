import { useEffect, useState } from "react";
import { getItemDetail, type IndexedFileProblem, type KnowledgeItem } from "../ipc/knowledge";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { Banner, DetailPane, errorText, ownFileName, shownPath } from "../ui";
import { kindLabel } from "./citation";
import { QuoteActions } from "./QuoteActions";

const text = (value: unknown): string | undefined =>
  typeof value === "string" && value.trim() ? value : typeof value === "number" ? String(value) : undefined;

// The names the back end writes for a note that has no author of its own (a text note, a
// page with only its link, a manual import), and treats itself as no author: no Author
// line is shown for them.
const kNoAuthorNames = new Set(["未知", "原文链接", "手动导入", "文本摘录"]);
const author = (value: unknown): string | undefined => {
  const name = text(value);
  return name && !kNoAuthorNames.has(name.trim()) ? name : undefined;
};

const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : []);

// One item as the back end keeps it. Everything here was written by a file, a page or a
// model, so it is shown as text: no address in it is loaded or made a link.
export function Detail({ item, problems, onClose }: { item: KnowledgeItem; problems: IndexedFileProblem[]; onClose: () => void }) {
  const [detail, setDetail] = useState<Record<string, unknown>>();
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<{ reason: unknown }>();
  useEffect(() => {
    let live = true;
    setDetail(undefined);
    setError(undefined);
    getItemDetail(item.itemId, item.kind).then(
      (value) => live && setDetail(value),
      (reason) => live && setError({ reason }),
    );
    return () => {
      live = false;
    };
  }, [item.itemId, item.kind]);

  const fields: [string, string | undefined][] = detail
    ? [
        [t("knowledge.detail.kind"), kindLabel(item.kind)],
        [t("knowledge.detail.folder"), text(detail.rootPath) ?? text(detail.folderPath)],
        [t("knowledge.detail.fileCount"), text(detail.fileCount)],
        [t("knowledge.detail.author"), author(detail.author)],
        [t("knowledge.detail.sourceUrl"), text(detail.sourceUrl) ?? text(detail.sourceLink)],
        [t("knowledge.detail.indexError"), text(detail.indexError)],
      ]
    : [];
  const files = detail ? strings(detail.sampleFiles) : [];
  const body = detail ? text(detail.content) ?? text(detail.excerpt) ?? text(detail.transcript) : undefined;
  const title = backendText(text(detail?.title) ?? text(detail?.name) ?? item.title) ?? t("knowledge.list.untitled");
  // A note is kept in a folder of the program's own; its text is the content.md in it,
  // the file the user can open, and the quote cites that rather than the folder.
  const noteFolder = item.kind === "redbook-note" && text(detail?.content) ? text(detail?.folderPath) : undefined;
  const quote =
    detail && (body ?? item.previewText)
      ? {
          // An item without a text of its own is cited by what the catalog shows of it.
          text: body ?? item.previewText ?? "",
          source: title,
          where:
            text(detail.sourceUrl) ??
            text(detail.sourceLink) ??
            (noteFolder ? `${noteFolder}/content.md` : undefined) ??
            text(detail.rootPath) ??
            text(detail.folderPath),
        }
      : undefined;
  return (
    <DetailPane
      className="knowledge-detail"
      title={title}
      busy={!detail && !error}
      onClose={onClose}
      closeLabel={t("knowledge.close")}
      toolbar={quote ? <QuoteActions quote={quote} toolbar /> : null}
    >
      {error ? <Banner tone="error">{errorText(error.reason)}</Banner> : null}
      {!detail && !error ? <p className="knowledge__muted">{t("knowledge.loading")}</p> : null}
      {detail ? (
        <dl className="knowledge-detail__fields">
          {fields
            .filter(([, value]) => value !== undefined)
            .map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
        </dl>
      ) : null}
      {files.length > 0 ? (
        <>
          <h3>{t("knowledge.detail.files")}</h3>
          <ul className="knowledge-detail__files">
            {files.map((file) => (
              <li key={file}>{shownPath(file)}</li>
            ))}
          </ul>
        </>
      ) : null}
      {problems.length > 0 ? (
        <>
          <h3>{t("knowledge.dashboard.failedFiles")}</h3>
          <ul className="knowledge-detail__files">
            {problems.map((problem) => (
              <li key={problem.path}>
                {ownFileName(problem.path)}: <span data-foreign="reader">{backendText(problem.reason)}</span>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {body ? <div className="knowledge-detail__body">{body}</div> : null}
    </DetailPane>
  );
}
