// The start page: shows the application's version, asked through the shell's bridge
// with one channel call.
const root = document.getElementById("root");

function show(state, text) {
  root.dataset.state = state;
  root.replaceChildren();
  const title = document.createElement("h1");
  title.textContent = "Vantor";
  const line = document.createElement("p");
  line.id = "version";
  line.textContent = text;
  root.append(title, line);
}

async function start() {
  const ipc = window.__VANTOR_IPC__;
  if (!ipc) {
    show("offline", "no shell bridge");
    return;
  }
  show("loading", "…");
  try {
    const version = await ipc.invoke("ipc_invoke", { channel: "app:get-version", payload: {} });
    show("ready", String(version));
  } catch (error) {
    show("error", String(error && error.message ? error.message : error));
  }
}

start();
