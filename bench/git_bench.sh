#!/bin/bash
# Builds and runs the git benchmark against a host build (default host/build):
#   bench/git_bench.sh [build-dir] [repository...]
# The repositories (also VELMAR_GIT_BENCH_REPOS, separated by ':') are real checkouts measured as
# they are; bench/git_bench_setup.sh prepares them. A generated repository of
# VELMAR_GIT_BENCH_FILES files (default 100000) is measured after them, with
# VELMAR_GIT_BENCH_RUNS runs per row (default 7). Each compared row times the git engine, the
# library alone (PATH without git) and the git CLI, alternated run by run, and prints both as
# ratios to the CLI beside the goal. Nothing here uses the network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../host/build}
shift || true
repos=("$@")
if [ -n "${VELMAR_GIT_BENCH_REPOS:-}" ]; then
  IFS=: read -r -a listed <<< "$VELMAR_GIT_BENCH_REPOS"
  repos+=("${listed[@]}")
fi
ninja -C "$build" libvelmar_core.a libvelmar_embedded.a libvelmar_assets_util.a >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$here/../host/src" "$here/git_bench.cpp" -o "$build/git_bench" \
  "$build/libvelmar_core.a" "$build/libvelmar_embedded.a" "$build/libvelmar_assets_util.a" \
  $(pkg-config --libs libgit2 libsecret-1 libcurl re2 uuid libbrotlidec libbrotlienc libcrypto spdlog fmt) -lutil -pthread
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/git_bench" "${VELMAR_GIT_BENCH_FILES:-100000}" "${VELMAR_GIT_BENCH_RUNS:-7}" ${repos[@]+"${repos[@]}"}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
