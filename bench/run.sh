#!/usr/bin/env bash
# Runs the benchmarks on demand against the built application (./scripts/setup.sh builds it).
# Usage: bench/run.sh [name ...]   (default: every benchmark below; `bench/run.sh --list` names them)
# VELMAR_BENCH_APP=path measures another build of the application (an older one, side by side).
# A benchmark that fails is reported at the end and does not stop the others.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app="${VELMAR_BENCH_APP:-$root/host/build/src/platform/gtk/velmar}"
build="$root/host/build"
all=(startup_ipc startup_idle workspace search editor_open terminal explorer source_control timeline chat_large
  composer uat_story architect_codegen architect_canvas knowledge_baseline knowledge_prisma code_index
  inspector_idle inspector_pick genesis updater git bridge preview read_memory)
if [[ "${1:-}" == "--list" ]]; then printf '%s\n' "${all[@]}"; exit 0; fi
selected=("$@")
[[ ${#selected[@]} -gt 0 ]] || selected=("${all[@]}")

run_one() {
  case "$1" in
    # No WebDriver: the binary is started as a user starts it (VELMAR_BENCH_APPS="a b" alternates builds).
    # The other window benchmarks start the application under Xvfb through WebKitWebDriver.
    startup_ipc | startup_idle | search | editor_open | terminal | composer | explorer | timeline | source_control | chat_large | uat_story)
      "$root/e2e/run.sh" "$app" "$root/bench/$1.bench.mjs" ;;
    workspace) "$root/bench/workspace_bench.sh" "$build" ;;
    architect_canvas) node "$root/bench/architect_canvas/run.mjs" ;;
    architect_codegen | knowledge_baseline | knowledge_prisma | code_index | inspector_idle | inspector_pick)
      node "$root/bench/$1.bench.mjs" ;;
    genesis) (cd "$root" && npx vite-node bench/genesis.bench.tsx) ;;
    updater) "$root/bench/updater_bench.sh" "$build" ;;
    git | bridge | preview | read_memory) "$root/bench/${1}_bench.sh" "$build" ;;
    *) echo "bench: unknown benchmark $1 (bench/run.sh --list)" >&2; return 2 ;;
  esac
}

failed=()
for name in "${selected[@]}"; do
  echo "== $name"
  run_one "$name" || failed+=("$name (exit $?)")
done
if ((${#failed[@]})); then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
