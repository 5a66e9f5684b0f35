#!/bin/bash
# Builds and runs the git benchmark against a host build (default host/build):
#   bench/git_bench.sh [build-dir] [files] [runs]
# Each compared row times the git engine, the library alone (PATH without git) and the git CLI,
# alternated run by run, and prints both as ratios to the CLI beside the goal (<= 1.05x).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../host/build}
ninja -C "$build" libvelmar_core.a libvelmar_embedded.a libvelmar_assets_util.a >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$here/../host/src" "$here/git_bench.cpp" -o "$build/git_bench" \
  "$build/libvelmar_core.a" "$build/libvelmar_embedded.a" "$build/libvelmar_assets_util.a" \
  $(pkg-config --libs libgit2 libsecret-1 libcurl re2 uuid libbrotlidec libbrotlienc libcrypto spdlog fmt) -lutil -pthread
"$build/git_bench" "${2:-50000}" "${3:-7}"
