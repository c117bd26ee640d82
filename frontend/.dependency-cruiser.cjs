// The page's import order, lowest first, as the back end orders its areas: a module
// imports its own group and the groups below it, never one beside or above it. So the
// channels (`ipc/`) and the shared controls (`ui/`) never reach into a screen, screens
// never reach into each other except down the order, and only the shell sees them all.
const appState = "(handoff|live|preferences|storedPreferences|routes|stores|setupNeeded|useLanguage)\\.ts$";
const layers = [
  ["^src/i18n/", "^src/styles/"],
  ["^src/ipc/"],
  [`^src/app/${appState}`],
  ["^src/ui/"],
  ["^src/editor/", "^src/video/", "^src/chat/", "^src/library/", "^src/kestrix/", "^src/setup/"],
  // The media screen's gallery shows the library's assets with its import and binding dialogs.
  ["^src/knowledge/", "^src/settings/", "^src/media/"],
  ["^src/agents/", "^src/manuscripts/"],
  ["^src/home/"],
  [`^src/app/(?!${appState})`],
  ["^src/main\\.tsx$"],
];

const forbidden = [
  {
    name: "no-cycles",
    comment: "Modules that import each other cannot be read, tested or loaded one at a time.",
    severity: "error",
    from: {},
    // A loop that passes through a type-only import loads nothing: the channel table names
    // the answer types of the modules whose calls it types.
    to: { circular: true, viaOnly: { dependencyTypesNot: ["type-only"] } },
  },
];
// The raw calls (`invoke`, `send`, `command`) take any channel name and any payload: a
// screen calls the typed functions of `ipc/` instead, so every channel the page uses is
// named, with its request and answer, in one place. A component test may still drive the
// raw call to exercise the page's own machinery.
forbidden.push({
  name: "raw-calls-only-in-ipc",
  comment: "Only the channel layer calls the back end by channel name; screens use its typed functions.",
  severity: "error",
  from: { pathNot: ["^src/ipc/", "\\.test\\.tsx?$"] },
  to: { path: "^src/ipc/core\\.ts$" },
});
layers.forEach((layer, level) => {
  const notBelow = layers.slice(level).flat();
  for (const group of layer) {
    const above = notBelow.filter((other) => other !== group);
    if (above.length === 0) continue;
    forbidden.push({
      name: `import-order ${group}`,
      comment: "Imports only its own group and the groups below it in the page's order.",
      severity: "error",
      from: { path: group },
      to: { path: above, pathNot: group },
    });
  }
});

module.exports = {
  forbidden,
  options: {
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    doNotFollow: { path: "node_modules" },
    exclude: { path: "node_modules" },
  },
};
