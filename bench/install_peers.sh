#!/usr/bin/env bash
# Installs the benchmarks' peers pinned by bench/peers' package.json and lock file
# (the official `openai` npm package) into the project-local .cache/bench-peers,
# without running install scripts. Quiet when the pinned versions are already there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source="$root/bench/peers"
target="$root/.cache/bench-peers"
if [[ -d "$target/node_modules" ]] && cmp -s "$source/package-lock.json" "$target/package-lock.json"; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install_peers: npm is missing; the benchmarks' node peers need it" >&2
  exit 1
fi
echo "install_peers: installing the benchmark peers into .cache/bench-peers" >&2
mkdir -p "$target"
cp "$source/package.json" "$source/package-lock.json" "$target/"
(cd "$target" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
