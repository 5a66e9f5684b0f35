#!/bin/bash
# Builds and runs the workspace benchmark against a host build (default host/build):
#   bench/workspace_bench.sh [build-dir] [entries] [megabytes] [runs]
# Needs inotifywait (package inotify-tools) for the watcher comparison.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../host/build}
ninja -C "$build" libvelmar_core.a libvelmar_embedded.a libvelmar_assets_util.a >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$here/../host/src" "$here/workspace_bench.cpp" -o "$build/workspace_bench" \
  "$build/libvelmar_core.a" "$build/libvelmar_embedded.a" "$build/libvelmar_assets_util.a" \
  $(pkg-config --libs libgit2 libsecret-1 libcurl re2 uuid libbrotlidec libbrotlienc libcrypto spdlog fmt) -lutil -pthread
"$build/workspace_bench" "${2:-100000}" "${3:-100}" "${4:-5}"
