import { useSyncExternalStore } from "react";

export type Area = "home" | "chat" | "knowledge" | "manuscripts" | "media" | "kestrix" | "agents" | "settings";
export type Route = Area | "setup";

export const areas: Area[] = ["home", "chat", "knowledge", "manuscripts", "media", "kestrix", "agents", "settings"];
const routes: Route[] = [...areas, "setup"];

// The route lives in the address's fragment, so a reload opens the same area and every
// unknown path of the desktop window still serves this page. What an area opens inside
// itself (a session, a manuscript, a library) rides after a "?" in the same fragment, so
// it survives a reload and another area can link straight to it.
export function isArea(name: string | null | undefined): name is Area {
  return (areas as (string | null | undefined)[]).includes(name);
}

export function routeFromHash(hash: string): Route | undefined {
  const name = hash.replace(/^#\/?/, "").split("?")[0] ?? "";
  return (routes as string[]).includes(name) ? (name as Route) : undefined;
}

export function paramsFromHash(hash: string): URLSearchParams {
  const at = hash.indexOf("?");
  return new URLSearchParams(at < 0 ? "" : hash.slice(at + 1));
}

export function navigate(route: Route, params?: Record<string, string>): void {
  const query = params ? new URLSearchParams(params).toString() : "";
  const hash = `#/${route}${query ? `?${query}` : ""}`;
  if (location.hash !== hash) location.hash = hash;
}

// The address follows what an area shows (the manuscript it opened once the file was
// read), but only while the user is still there: an answer that comes after they moved on
// must not pull them back.
export function showInAddress(route: Route, params?: Record<string, string>): void {
  if (routeFromHash(location.hash) === route) navigate(route, params);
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

// The parameters after the area in the address; read again whenever the address changes.
export function useRouteParams(): URLSearchParams {
  const hash = useSyncExternalStore(subscribe, () => location.hash, () => "");
  return paramsFromHash(hash);
}
