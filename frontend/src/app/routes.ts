import { useSyncExternalStore } from "react";

export type Area = "chat" | "knowledge" | "manuscripts" | "media" | "kestrix" | "agents" | "settings";
export type Route = Area | "setup";

export const areas: Area[] = ["chat", "knowledge", "manuscripts", "media", "kestrix", "agents", "settings"];
const routes: Route[] = [...areas, "setup"];

// The route lives in the address's fragment, so a reload opens the same area and every
// unknown path of the desktop window still serves this page.
export function routeFromHash(hash: string): Route | undefined {
  const name = hash.replace(/^#\/?/, "");
  return (routes as string[]).includes(name) ? (name as Route) : undefined;
}

export function navigate(route: Route): void {
  const hash = `#/${route}`;
  if (location.hash !== hash) location.hash = hash;
}

function subscribe(notify: () => void) {
  window.addEventListener("hashchange", notify);
  return () => window.removeEventListener("hashchange", notify);
}

// The route the address names, or undefined when it names none (a fresh start).
export function useRoute(): Route | undefined {
  const hash = useSyncExternalStore(subscribe, () => location.hash, () => "");
  return routeFromHash(hash);
}
