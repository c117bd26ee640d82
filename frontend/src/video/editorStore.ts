// One open video package: its editor project as the screen shows it, and the saves that
// carry the user's edits to the back end. Edits show at once; saves go one at a time and
// always send the newest project, so a slow save is never overtaken by an older one and
// a burst of edits becomes one save. Undo, redo and the back end's own changes (markers,
// subtitles) wait for the pending save first and then read the project again, since the
// back end's copy is then the newer one.
//
// Every save names the version of the project it replaces. When another window (or a
// marker, an undo there) changed the project since, the save is refused and both
// projects are shown; nothing more is saved or read over the user's edits until they
// keep theirs, take the stored one, or merge by hand.
import { useSyncExternalStore } from "react";
import { ManuscriptConflict } from "../ipc/manuscripts";
import * as video from "../ipc/video";
import type { PackageState } from "../ipc/video";
import { type SaveConflictState } from "../ui/ConflictView";
import { layOut, type JsonObject } from "./project";

export type SaveStatus = "idle" | "saving" | "saved" | "failed" | "conflict" | "took";

export interface EditorSnapshot {
  loading: boolean;
  loadError: unknown;
  project: JsonObject | undefined;
  state: PackageState | undefined;
  saveStatus: SaveStatus;
  // The last failure of an action, shown until the next one succeeds or it is dismissed.
  actionError: unknown;
  canUndo: boolean;
  canRedo: boolean;
  busy: boolean;
  // A save refused because the stored project changed since this one was loaded.
  conflict: SaveConflictState | undefined;
}

export class EditorStore {
  readonly path: string;
  private snap: EditorSnapshot = {
    loading: true,
    loadError: undefined,
    project: undefined,
    state: undefined,
    saveStatus: "idle",
    actionError: undefined,
    canUndo: false,
    canRedo: false,
    busy: false,
    conflict: undefined,
  };
  private readonly listeners = new Set<() => void>();
  private dirty = false;
  private saving: Promise<void> | undefined;
  private generation = 0;
  // The version of the stored project the shown one was loaded or saved as.
  private version: string | undefined;

  constructor(path: string) {
    this.path = path;
  }

  snapshot = (): EditorSnapshot => this.snap;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<EditorSnapshot>): void {
    this.snap = { ...this.snap, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  async load(): Promise<void> {
    const generation = ++this.generation;
    this.set({ loading: true, loadError: undefined });
    try {
      const [answer, runtime] = await Promise.all([video.getEditorProject(this.path), video.getEditorRuntimeState(this.path)]);
      if (generation !== this.generation) return;
      this.version = answer.version;
      this.set({ loading: false, project: answer.project, state: answer.state, canUndo: runtime.canUndo, canRedo: runtime.canRedo });
    } catch (error) {
      if (generation !== this.generation) return;
      this.set({ loading: false, loadError: error });
    }
  }

  // Applies an edit to the shown project and schedules its save.
  // While the back end changes the project itself (a marker, a transcription, an undo),
  // an edit would save a copy without that change over it, so none is taken then.
  // Until an open conflict is settled none is taken either.
  edit(change: (project: JsonObject) => JsonObject): void {
    const current = this.snap.project;
    if (!current || this.snap.busy || this.undecided()) return;
    // Every edit ends laid out as the back end lays a timeline out, so what is saved is
    // what the back end keeps when it next lays the project out itself.
    const next = layOut(change(current));
    // An edit the layout undid (a nudge on the magnetic track) changes nothing to save.
    if (next === current || JSON.stringify(next) === JSON.stringify(current)) return;
    this.generation += 1;
    this.set({ project: next, saveStatus: "saving" });
    this.dirty = true;
    if (!this.saving) this.saving = this.flush();
  }

  private async flush(): Promise<void> {
    try {
      while (this.dirty) {
        this.dirty = false;
        const project = this.snap.project;
        if (!project) break;
        try {
          const answer = await video.saveEditorProject(this.path, project, this.version);
          this.version = answer.version;
          this.set({
            state: answer.state,
            saveStatus: this.dirty ? "saving" : "saved",
            actionError: undefined,
            canUndo: true,
            canRedo: false,
            conflict: undefined,
          });
        } catch (error) {
          if (error instanceof ManuscriptConflict) {
            // The user's project stays shown, unsaved, beside the stored one.
            this.dirty = false;
            this.set({
              saveStatus: "conflict",
              conflict: { mine: video.projectText(project), theirs: error.currentContent, theirsVersion: error.currentVersion, merging: false },
            });
            break;
          }
          // What the back end holds is the truth again: the edits that did not save are
          // not shown as if they had.
          this.dirty = false;
          this.set({ saveStatus: "failed", actionError: error });
          await this.reloadQuietly();
        }
      }
    } finally {
      this.saving = undefined;
    }
  }

  // Resolves once every edit made so far has been saved (or has failed).
  async settled(): Promise<void> {
    while (this.saving) await this.saving;
  }

  private async reloadQuietly(): Promise<void> {
    const generation = ++this.generation;
    try {
      const [answer, runtime] = await Promise.all([video.getEditorProject(this.path), video.getEditorRuntimeState(this.path)]);
      if (generation !== this.generation) return;
      this.version = answer.version;
      this.set({ project: answer.project, state: answer.state, canUndo: runtime.canUndo, canRedo: runtime.canRedo });
    } catch (error) {
      if (generation === this.generation) this.set({ actionError: error });
    }
  }

  private undecided(): boolean {
    return this.snap.conflict !== undefined && !this.snap.conflict.merging;
  }

  // The user keeps their project: it is saved over the version the refusal showed them,
  // so a third change made meanwhile is refused again rather than overwritten.
  keepMine(): void {
    const conflict = this.snap.conflict;
    if (!conflict || this.saving) return;
    this.version = conflict.theirsVersion;
    this.dirty = true;
    this.set({ saveStatus: "saving" });
    this.saving = this.flush();
  }

  // The user takes the stored project: it is read again and shown, the edits dropped.
  async takeTheirs(): Promise<void> {
    if (!this.snap.conflict || this.saving) return;
    this.set({ conflict: undefined, saveStatus: "took" });
    await this.reloadQuietly();
  }

  // The user merges by hand: their project stays shown and the next edit saves it over
  // the stored version, which stays in view until then.
  mergeByHand(): void {
    const conflict = this.snap.conflict;
    if (!conflict || this.saving) return;
    this.version = conflict.theirsVersion;
    this.set({ conflict: { ...conflict, merging: true }, saveStatus: "idle" });
  }

  // A change the back end makes to the project itself; the project is read again after it.
  // Not while a conflict is open (merging included): the reading would drop the user's
  // unsaved project.
  async run<T>(action: () => Promise<T>): Promise<T | undefined> {
    await this.settled();
    if (this.snap.conflict) return undefined;
    this.set({ busy: true, actionError: undefined });
    try {
      const result = await action();
      await this.reloadQuietly();
      return result;
    } catch (error) {
      this.set({ actionError: error });
      await this.reloadQuietly();
      return undefined;
    } finally {
      this.set({ busy: false });
    }
  }

  undo(): Promise<unknown> {
    return this.run(() => video.undoEditorProject(this.path));
  }

  redo(): Promise<unknown> {
    return this.run(() => video.redoEditorProject(this.path));
  }

  // A change that answers the new package state and leaves the project alone (the scene).
  // A refusal because another writer changed what the change replaces is answered to the
  // caller, which shows it beside the user's version, rather than as an error.
  async changeState(action: () => Promise<{ state: PackageState }>): Promise<boolean | ManuscriptConflict> {
    this.set({ busy: true, actionError: undefined });
    try {
      const answer = await action();
      this.set({ state: answer.state });
      return true;
    } catch (error) {
      if (error instanceof ManuscriptConflict) return error;
      this.set({ actionError: error });
      return false;
    } finally {
      this.set({ busy: false });
    }
  }

  showError(error: unknown): void {
    this.set({ actionError: error });
  }

  dismissError(): void {
    this.set({ actionError: undefined });
  }
}

export function useEditor(store: EditorStore): EditorSnapshot {
  return useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
}

