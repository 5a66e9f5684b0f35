#!/bin/bash
# Builds and runs the preview benchmark against a host build (default host/build):
#   bench/preview_bench.sh [build-dir] [benchmark arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../host/build}
shift || true
ninja -C "$build" libvelmar_core.a libvelmar_embedded.a libvelmar_assets_util.a >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$here/../host/src" "$here/preview_bench.cpp" -o "$build/preview_bench" \
  "$build/libvelmar_core.a" "$build/libvelmar_embedded.a" "$build/libvelmar_assets_util.a" \
  $(pkg-config --libs libgit2 libsecret-1 libcurl re2 uuid libbrotlidec libbrotlienc libcrypto spdlog fmt) -lutil -pthread
"$build/preview_bench" "$@"
