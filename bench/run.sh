#!/usr/bin/env bash
# Runs the benchmarks on demand against the built application (./scripts/setup.sh builds it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/e2e/run.sh" "$root/host/build/src/platform/gtk/velmar" "$root/bench/startup_ipc.bench.mjs"
"$root/bench/workspace_bench.sh" "$root/host/build"
