import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { markdown } from "@codemirror/lang-markdown";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { Compartment, EditorState, type Extension, type Text } from "@codemirror/state";
import { EditorView, keymap, placeholder as placeholderText } from "@codemirror/view";
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";

// The editor's look, from the app's own colour tokens, so it follows light and dark.
const kTheme = EditorView.theme({
  "&": { flex: "1", height: "100%", color: "var(--color-fg)", backgroundColor: "var(--color-bg)" },
  "&.cm-focused": { outline: "2px solid var(--color-focus)" },
  ".cm-scroller": { fontFamily: "var(--font-mono)", lineHeight: "1.6" },
  ".cm-content": { caretColor: "var(--color-fg)", padding: "12px" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--color-fg)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
    backgroundColor: "var(--color-info-bg)",
  },
  ".cm-placeholder": { color: "var(--color-muted)" },
});

const kHighlight = HighlightStyle.define([
  { tag: tags.heading, fontWeight: "700" },
  { tag: tags.strong, fontWeight: "700" },
  { tag: tags.emphasis, fontStyle: "italic" },
  { tag: tags.strikethrough, textDecoration: "line-through" },
  { tag: [tags.link, tags.url], color: "var(--color-accent)", textDecoration: "underline" },
  { tag: tags.monospace, fontFamily: "var(--font-mono)" },
  { tag: [tags.processingInstruction, tags.meta, tags.contentSeparator, tags.quote], color: "var(--color-muted)" },
]);

// The editor's style sheets are mounted as adopted sheets, which the page's
// content-security policy allows, where a <style> element would be refused. The style
// mounter picks adopted sheets for a root without a <head>, so the editor is given the
// document seen without one; everything else it asks of its root is the document's own.
let adopting: Document | null = null;
function adoptingRoot(): Document {
  if (!adopting) {
    adopting = new Proxy(document, {
      get(target, key) {
        if (key === "head") return null;
        const value: unknown = Reflect.get(target, key, target);
        return typeof value === "function" ? (value as (...args: unknown[]) => unknown).bind(target) : value;
      },
      set(target, key, value) {
        return Reflect.set(target, key, value, target);
      },
    });
  }
  return adopting;
}

// Past this size the text is edited plain: the Markdown parser re-reads up to the visible
// part on every change, which near the end of a very large manuscript costs more per key
// than a frame has. The size is watched as the text changes, not only when it is opened:
// a paste that grows a small manuscript past it switches highlighting off, and cutting it
// back below three quarters of it switches it on again (the gap keeps a text that hovers
// at the limit from switching on every key).
const kHighlightLimit = 256 * 1024;
const kHighlightAgain = (kHighlightLimit * 3) / 4;

const decorations = (on: boolean): Extension => (on ? [markdown(), syntaxHighlighting(kHighlight)] : []);

// Adds the switch to a change that takes the text across the limit, in the same step, so
// no frame is drawn with the parser still at work on the grown text.
function followSize(compartment: Compartment): Extension {
  let on: boolean | null = null;
  return EditorState.transactionExtender.of((tr) => {
    if (!tr.docChanged) return null;
    on ??= tr.startState.doc.length <= kHighlightLimit;
    const length = tr.newDoc.length;
    const next = on ? length <= kHighlightLimit : length < kHighlightAgain;
    if (next === on) return null;
    on = next;
    return { effects: compartment.reconfigure(decorations(next)) };
  });
}

export interface EditorHandle {
  text(): string;
  doc(): Text | null;
  // Replaces the whole text (a file opened, a proposal accepted); not an undo step of the user's.
  replace(text: string): void;
  // Inserts text the user asked for (a quote, a picture) at `at`, or at the end when no
  // place is known, on lines of its own; an undo step like typing.
  insert(text: string, at: number | null): void;
  focus(): void;
}

export interface MarkdownEditorProps {
  // The text the editor starts with; a new `docKey` starts it again.
  initial: string;
  docKey: string;
  label: string;
  // The id of what is said beside the editor about it (how to leave it with the keyboard).
  describedBy?: string;
  placeholder?: string;
  readOnly?: boolean;
  // Called on every change of the text, with the editor's document (cheap to hold).
  onChange: (doc: Text) => void;
  onSave: () => void;
  // The text and where the cursor stands, on every change of either, a replaced text
  // included: what the screen keeps for when the editor is gone.
  onView?: (doc: Text, cursor: number) => void;
}

// A CodeMirror 6 editor for Markdown. It owns its text: the screen reads it when it needs
// it, so a keystroke in a large manuscript costs no copy of the whole text.
export const MarkdownEditor = forwardRef<EditorHandle, MarkdownEditorProps>(function MarkdownEditor(
  { initial, docKey, label, describedBy, placeholder, readOnly = false, onChange, onSave, onView },
  ref,
) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef({ onChange, onSave, onView });
  latest.current = { onChange, onSave, onView };
  const quiet = useRef(false);

  useEffect(() => {
    const parent = host.current;
    if (!parent) return;
    const highlighting = new Compartment();
    const state = EditorState.create({
      doc: initial,
      extensions: [
        history(),
        keymap.of([
          { key: "Mod-s", preventDefault: true, run: () => (latest.current.onSave(), true) },
          ...defaultKeymap,
          ...historyKeymap,
          indentWithTab,
        ]),
        highlighting.of(decorations(initial.length <= kHighlightLimit)),
        followSize(highlighting),
        kTheme,
        EditorView.lineWrapping,
        EditorState.readOnly.of(readOnly),
        EditorView.contentAttributes.of({
          "aria-label": label,
          "aria-multiline": "true",
          ...(describedBy ? { "aria-describedby": describedBy } : {}),
        }),
        placeholder ? placeholderText(placeholder) : [],
        EditorView.updateListener.of((update) => {
          if (update.docChanged && !quiet.current) latest.current.onChange(update.state.doc);
          if (update.selectionSet || update.docChanged) latest.current.onView?.(update.state.doc, update.state.selection.main.head);
        }),
      ],
    });
    const editor = new EditorView({ state, parent, root: adoptingRoot() });
    view.current = editor;
    return () => {
      editor.destroy();
      view.current = null;
    };
    // The editor is made again only for another document or another label.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [docKey, label, readOnly]);

  useImperativeHandle(
    ref,
    () => ({
      text: () => view.current?.state.doc.toString() ?? "",
      doc: () => view.current?.state.doc ?? null,
      replace(text: string) {
        const editor = view.current;
        if (!editor) return;
        quiet.current = true;
        try {
          editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } });
        } finally {
          quiet.current = false;
        }
      },
      insert(text: string, at: number | null) {
        const editor = view.current;
        if (!editor) return;
        const doc = editor.state.doc;
        const from = at === null ? doc.length : Math.min(Math.max(0, at), doc.length);
        // A blank line on each side, counting the line breaks already there.
        const behind = from > 0 ? /\n*$/.exec(doc.sliceString(Math.max(0, from - 2), from))![0].length : 2;
        const ahead = /^\n*/.exec(doc.sliceString(from, Math.min(doc.length, from + 2)))![0].length;
        const body = text.replace(/\n+$/, "");
        const insert = `${"\n".repeat(2 - behind)}${body}${from < doc.length ? "\n".repeat(Math.max(0, 2 - ahead)) : "\n"}`;
        editor.dispatch({ changes: { from, insert }, selection: { anchor: from + insert.length }, scrollIntoView: true, userEvent: "input" });
      },
      focus: () => view.current?.focus(),
    }),
    [],
  );

  return <div className="md-editor" ref={host} />;
});
