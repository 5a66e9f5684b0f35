#!/usr/bin/env bash
# Sets everything up, checks formatting and lint (scripts/lint.sh), then runs every test: host unit
# tests (plain and under ASan+UBSan), the UI's unit tests, and the end-to-end tests against the real
# application under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

jobs=$(nproc)
echo "== formatters and linters"
# A finding fails the run, after the tests: they still say whether the change works.
lint_failed=0
"$root/scripts/lint.sh" || lint_failed=1

echo "== host unit tests"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
ninja -C host/build
"$root/scripts/with-keyring.sh" ctest --test-dir host/build --output-on-failure -j "$jobs"

echo "== host unit tests under AddressSanitizer + UBSan"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S host -B host/build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON -DVELMAR_BUILD_SHELL=OFF "${launcher[@]}" >/dev/null
ninja -C host/build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$root/scripts/with-keyring.sh" ctest --test-dir host/build-asan --output-on-failure -j "$jobs"

echo "== UI unit tests"
# The secret-variable tests reach a real Secret Service through the real host.
"$root/scripts/with-keyring.sh" npx vitest run

echo "== diff viewer in headless Chromium"
node test/diff-viewer/run.mjs

echo "== inspector script in Chromium and WebKitGTK"
"$root/test/inspector/run.sh"

echo "== end-to-end tests (real application under Xvfb)"
"$root/e2e/run.sh" "$root/host/build/src/platform/gtk/velmar"

if ((lint_failed)); then
  echo "== the formatters or linters found something (see \"formatters and linters\" above): ./scripts/lint.sh" >&2
  exit 1
fi
