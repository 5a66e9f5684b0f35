#!/usr/bin/env bash
# Runs the benchmarks on demand against the built application (./scripts/setup.sh builds it).
# Usage: bench/run.sh [startup_ipc|startup_idle|workspace|search|editor_open|terminal|architect_codegen|architect_canvas|composer|knowledge_baseline|knowledge_prisma|code_index ...]   (default: all)
# VELMAR_BENCH_APP=path measures another build of the application (an older one, side by side).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app="${VELMAR_BENCH_APP:-$root/host/build/src/platform/gtk/velmar}"
selected=("$@")
[[ ${#selected[@]} -gt 0 ]] || selected=(startup_ipc startup_idle workspace search editor_open terminal architect_codegen architect_canvas composer knowledge_baseline knowledge_prisma code_index)

for name in "${selected[@]}"; do
  case "$name" in
    startup_ipc) "$root/e2e/run.sh" "$app" "$root/bench/startup_ipc.bench.mjs" ;;
    # No WebDriver: the binary is started as a user starts it (VELMAR_BENCH_APPS="a b" alternates builds).
    startup_idle) "$root/e2e/run.sh" "$app" "$root/bench/startup_idle.bench.mjs" ;;
    workspace) "$root/bench/workspace_bench.sh" "$root/host/build" ;;
    architect_codegen) node "$root/bench/architect_codegen.bench.mjs" ;;
    architect_canvas) node "$root/bench/architect_canvas/run.mjs" ;;
    knowledge_baseline | knowledge_prisma) node "$root/bench/$name.bench.mjs" ;;
    inspector_idle) node "$root/bench/inspector_idle.bench.mjs" ;;
    knowledge_baseline | knowledge_prisma | code_index) node "$root/bench/$name.bench.mjs" ;;
    # The window benchmarks: each starts the application under Xvfb through WebKitWebDriver.
    search | editor_open | terminal | composer) "$root/e2e/run.sh" "$app" "$root/bench/$name.bench.mjs" ;;
    genesis) (cd "$root" && npx vite-node bench/genesis.bench.tsx) ;;
    updater) "$root/bench/updater_bench.sh" "$root/host/build" ;;
    timeline | source_control | chat_large) "$root/e2e/run.sh" "$app" "$root/bench/$name.bench.mjs" ;;
    uat_story) "$root/e2e/run.sh" "$app" "$root/bench/$name.bench.mjs" ;;
    inspector_pick) node "$root/bench/inspector_pick.bench.mjs" ;;
    *) echo "bench: unknown benchmark $name" >&2; exit 2 ;;
  esac
done
