import { Command } from "cmdk";
import { useEffect, useRef, useState } from "react";
import { language, t, type MessageKey } from "../i18n";
import { searchCollected, type SearchHit } from "../ipc/knowledge";
import { Dialog } from "../ui";
import { requestStop } from "../chat/stopKey";
import { hitFrom, hitKindLabel, hitName, requestKnowledgeSearch } from "../knowledge/hits";
import { kAreaKeys, searchChats, startNewChat } from "./commands";
import { chooseLanguage, chooseTheme, currentTheme } from "./preferences";
import { areas, navigate } from "./routes";

interface Entry {
  id: string;
  label: string;
  keys?: string;
  run: () => void;
}

const ctrl = () => (navigator.platform.toLowerCase().includes("mac") ? "⌘" : "Ctrl+");

// Every screen and every shared action in one list, filtered as the user types and run
// with Enter; Escape closes it and gives the focus back.
export function CommandMenu({
  open,
  onClose,
  onToggleNav,
  onShowShortcuts,
}: {
  open: boolean;
  onClose: () => void;
  onToggleNav: () => void;
  onShowShortcuts: () => void;
}) {
  const entries: { group: string; items: Entry[] }[] = [
    {
      group: t("shell.commands.go"),
      items: areas.map((area) => ({
        id: `go-${area}`,
        label: t(`shell.nav.${area}` as MessageKey),
        keys: `${ctrl()}${kAreaKeys[area]}`,
        run: () => navigate(area),
      })),
    },
    {
      group: t("shell.commands.actions"),
      items: [
        { id: "new-chat", label: t("shell.commands.newChat"), keys: `${ctrl()}N`, run: startNewChat },
        { id: "search-chats", label: t("shell.commands.searchChats"), keys: `${ctrl()}Shift+F`, run: searchChats },
        { id: "stop", label: t("shell.commands.stop"), keys: "Esc", run: requestStop },
        {
          id: "theme",
          label: t("shell.commands.theme"),
          run: () => chooseTheme(currentTheme() === "dark" ? "light" : "dark"),
        },
        {
          id: "language",
          label: t("shell.commands.language"),
          run: () => chooseLanguage(language() === "zh-CN" ? "en" : "zh-CN"),
        },
        { id: "nav", label: t("shell.commands.nav"), run: onToggleNav },
        { id: "first-start", label: t("settings.openFirstStart"), run: () => navigate("setup") },
        { id: "shortcuts", label: t("shell.shortcuts.title"), keys: `${ctrl()}/`, run: onShowShortcuts },
      ],
    },
  ];
  const [typed, setTyped] = useState("");
  const found = useKnowledgeHits(open ? typed : "");
  // A native modal dialog: the browser keeps the focus inside, makes the page behind it
  // inert, closes it on Escape and gives the focus back (no styles injected at run time,
  // which the page's content policy refuses).
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      dialog.showModal();
      dialog.querySelector<HTMLInputElement>("[cmdk-input]")?.focus();
    }
    if (!open && dialog.open) dialog.close();
    if (!open) setTyped("");
  }, [open]);
  return (
    <dialog
      ref={ref}
      className="command-menu"
      aria-label={t("shell.commands.label")}
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
      onClick={(event) => {
        // A click on the backdrop (the dialog itself, outside its content) closes it.
        if (event.target === event.currentTarget) onClose();
      }}
    >
      {open ? (
        <Command label={t("shell.commands.label")} className="command-menu__content">
          <Command.Input className="command-menu__input" placeholder={t("shell.commands.placeholder")} value={typed} onValueChange={setTyped} />
          <Command.List className="command-menu__list" label={t("shell.commands.list")}>
            {/* The knowledge base's hits are matches too: "nothing" is said only without them. */}
            {found.hits.length === 0 && !found.busy ? <Command.Empty className="command-menu__empty">{t("shell.commands.none")}</Command.Empty> : null}
            {entries.map((section) => (
              <Command.Group key={section.group} heading={section.group} className="command-menu__group">
                {section.items.map((entry) => (
                  <Command.Item
                    key={entry.id}
                    value={`${entry.id} ${entry.label}`}
                    className="command-menu__item"
                    onSelect={() => {
                      onClose();
                      entry.run();
                    }}
                  >
                    <span>{entry.label}</span>
                    {entry.keys ? <kbd className="command-menu__keys">{entry.keys}</kbd> : null}
                  </Command.Item>
                ))}
              </Command.Group>
            ))}
            {found.query && (found.busy || found.hits.length > 0) ? (
              <Command.Group heading={t("knowledge.menu.group")} className="command-menu__group command-menu__knowledge" forceMount>
                {found.busy && found.hits.length === 0 ? (
                  <Command.Loading className="command-menu__empty">{t("knowledge.menu.searching")}</Command.Loading>
                ) : null}
                {found.hits.map((hit, index) => (
                  <Command.Item
                    key={`${hit.blockId ?? hit.documentId ?? hit.path}-${index}`}
                    value={`knowledge-${index} ${hitName(hit)}`}
                    keywords={[found.query]}
                    forceMount
                    className="command-menu__item command-menu__hit"
                    data-kind={hit.kind ?? "document"}
                    onSelect={() => {
                      onClose();
                      navigate("knowledge");
                      requestKnowledgeSearch(found.query, hit);
                    }}
                  >
                    <span className="command-menu__hit-kind">{hitKindLabel(hit.kind)}</span>
                    <span className="command-menu__hit-name">{hitName(hit)}</span>
                    {hitFrom(hit) ? <span className="command-menu__hit-from">{hitFrom(hit)}</span> : null}
                    <span className="command-menu__hit-snippet">{hit.snippet ?? ""}</span>
                  </Command.Item>
                ))}
              </Command.Group>
            ) : null}
          </Command.List>
        </Command>
      ) : null}
    </dialog>
  );
}

// What the knowledge base holds for the text typed in the menu, searched once the typing
// pauses; an answer for an older text is dropped.
function useKnowledgeHits(typed: string): { query: string; hits: SearchHit[]; busy: boolean } {
  const [state, setState] = useState<{ query: string; hits: SearchHit[]; busy: boolean }>({ query: "", hits: [], busy: false });
  useEffect(() => {
    const query = typed.trim();
    if (query.length < 2) {
      setState({ query: "", hits: [], busy: false });
      return;
    }
    let current = true;
    setState((before) => ({ query, hits: before.query === query ? before.hits : [], busy: true }));
    const timer = window.setTimeout(() => {
      searchCollected(query, { limit: 8 })
        .then((answer) => current && setState({ query, hits: answer.hits ?? [], busy: false }))
        .catch(() => current && setState({ query, hits: [], busy: false }));
    }, 250);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [typed]);
  return state;
}

// The keys of the shared commands and of the chat, in one sheet.
export function ShortcutsSheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  const rows: [string, string][] = [
    [`${ctrl()}K`, t("shell.commands.label")],
    [`${ctrl()}/`, t("shell.shortcuts.title")],
    [`${ctrl()}N`, t("shell.commands.newChat")],
    [`${ctrl()}Shift+F`, t("shell.commands.searchChats")],
    [`${ctrl()}F`, t("shell.shortcuts.find")],
    ["Esc", t("shell.shortcuts.stop")],
    [`${ctrl()}1 … ${ctrl()}8`, t("shell.shortcuts.areas")],
    ["Enter", t("shell.shortcuts.send")],
    ["Shift+Enter", t("shell.shortcuts.newline")],
    ["Alt+Y", t("shell.shortcuts.approve")],
    ["Alt+N", t("shell.shortcuts.deny")],
    ["Esc, Tab", t("shell.shortcuts.leaveEditor")],
  ];
  return (
    <Dialog open={open} title={t("shell.shortcuts.title")} onClose={onClose}>
      <table className="ui-table shortcuts-sheet">
        <tbody>
          {rows.map(([keys, what]) => (
            <tr key={keys}>
              <td>
                <kbd>{keys}</kbd>
              </td>
              <td>{what}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}
