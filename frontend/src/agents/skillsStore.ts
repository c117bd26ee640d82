import { useState, useSyncExternalStore } from "react";
import { LiveValue } from "../app/live";
import {
  installMarketPlugin,
  installMarketSkill,
  installPlugin,
  installSkillsFromRepo,
  kPluginsChanged,
  listPlugins,
  listSkills,
  setPluginEnabled,
  setSkillEnabled,
  uninstallPlugin,
  uninstallSkill,
  type InstalledSkill,
  type Plugin,
  type PluginMarketEntry,
  type Skill,
} from "../ipc/agents";

// The installed skills and plugins. A list that cannot be read shows as empty, as a
// fresh workspace would: both offer installing either way. Plugins announce their
// changes; skills announce nothing, so they are read when the screen opens and again
// after each change made here.
export const skills = new LiveValue<Skill[]>(() => listSkills().catch(() => []));
export const plugins = new LiveValue<Plugin[]>(() => listPlugins().catch(() => []), { reloadOn: [kPluginsChanged] });

async function thenReload<T, R>(list: LiveValue<T>, call: Promise<R>): Promise<R> {
  const answer = await call;
  await list.reload();
  return answer;
}

export const installFromRepo = (source: string, ref: string): Promise<InstalledSkill[]> =>
  thenReload(skills, installSkillsFromRepo(source, ref || undefined));
export async function installSkillFromMarket(id: string): Promise<void> {
  await thenReload(skills, installMarketSkill(id));
}
// A skill held off because it changed is turned on by the same call as a disabled one.
export async function switchSkill(skill: Skill): Promise<void> {
  await thenReload(skills, setSkillEnabled(skill.name, skill.disabled));
}
export async function removeSkill(skill: Skill): Promise<void> {
  await thenReload(skills, uninstallSkill(skill.name));
}

export async function installPluginFolder(folder: string): Promise<void> {
  await thenReload(plugins, installPlugin(folder));
}
export async function installPluginFromMarket(entry: PluginMarketEntry): Promise<void> {
  await thenReload(plugins, installMarketPlugin(entry));
}
export async function switchPlugin(plugin: Plugin): Promise<void> {
  await thenReload(plugins, setPluginEnabled(plugin.id, !plugin.enabled));
}
export async function removePlugin(plugin: Plugin): Promise<void> {
  await thenReload(plugins, uninstallPlugin(plugin.id));
}

export interface CatalogueState<T> {
  entries: T[] | undefined;
  error: unknown;
}

// A marketplace's catalogue: fetched only when the user asks (it reaches outside), then
// read again after an install so the entry shows as installed. A refresh that fails
// keeps the entries shown.
export class Catalogue<T> {
  private state: CatalogueState<T> = { entries: undefined, error: undefined };
  private readonly listeners = new Set<() => void>();
  constructor(private readonly fetch: () => Promise<T[]>) {}

  snapshot = (): CatalogueState<T> => this.state;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  async browse(): Promise<void> {
    this.set({ ...this.state, error: undefined });
    try {
      this.set({ entries: await this.fetch(), error: undefined });
    } catch (reason) {
      this.set({ ...this.state, error: reason });
    }
  }

  async refresh(): Promise<void> {
    const entries = await this.fetch().catch(() => this.state.entries);
    this.set({ ...this.state, entries });
  }

  private set(next: CatalogueState<T>): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

// A catalogue for as long as the panel is open: coming back to it starts with the
// button again, nothing is fetched behind the user's back.
export function useCatalogue<T>(fetch: () => Promise<T[]>): [Catalogue<T>, CatalogueState<T>] {
  const [catalogue] = useState(() => new Catalogue(fetch));
  return [catalogue, useSyncExternalStore(catalogue.subscribe, catalogue.snapshot, catalogue.snapshot)];
}
