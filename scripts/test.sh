#!/usr/bin/env bash
# Sets everything up, checks formatting and lint (scripts/lint.sh), then runs every test: host unit
# tests (plain and under ASan+UBSan), the UI's unit tests, and the end-to-end tests against the real
# application under Xvfb. The linters run beside the tests; any finding fails the run at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Each stage's wall time, printed as it ends and again together at the end (also after a failure),
# so that a slow run shows where its time went.
stage_names=() stage_secs=()
stage_name="" stage_began=$SECONDS
stage() {
  if [[ -n "$stage_name" ]]; then
    stage_names+=("$stage_name") stage_secs+=($((SECONDS - stage_began)))
    echo "-- $stage_name: $((SECONDS - stage_began)) s"
  fi
  stage_name=$1 stage_began=$SECONDS
  [[ -z "$stage_name" ]] || echo "== $stage_name"
}
stage_table() {
  stage ""
  echo "== stage times"
  local i
  for i in "${!stage_names[@]}"; do printf '%6d s  %s\n' "${stage_secs[$i]}" "${stage_names[$i]}"; done
  printf '%6d s  total\n' "$SECONDS"
}
asan_build="" lint_run="" lint_log=""
on_exit() {
  local status=$?
  [[ -z "$asan_build" ]] || kill "$asan_build" 2>/dev/null || true
  # The whole group: killing the script alone leaves ESLint and the clang-tidy workers running.
  [[ -z "$lint_run" ]] || kill -- "-$lint_run" 2>/dev/null || true
  [[ -z "$lint_log" ]] || rm -f "$lint_log"
  stage_table
  exit "$status"
}
trap on_exit EXIT

stage "set-up (packages, npm, web UI, host)"
"$root/scripts/setup.sh"

jobs=$(nproc)
# ESLint (type-aware) and clang-tidy take minutes on cold caches. They run beside the tests as
# SCHED_IDLE, which takes only the CPU time no other task wants: the tests wait a lot on child
# processes, git and the display, and a test's process that wakes takes the core at once. Their
# verdict is taken at the end. In a session of their own, so that a failure stops every worker; but
# the kernel gives each session a scheduling group (autogroup) that shares the cores equally with
# the others whatever its tasks' policy or nice value, so that group gets the lowest weight too
# (without it the linters took half of the cores from the build).
lint_log=$(mktemp -t velmar-lint.XXXXXX)
# shellcheck disable=SC2016 # expanded by the inner shell
setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true; exec chrt --idle 0 "$@"' _ \
  "$root/scripts/lint.sh" eslint tidy >"$lint_log" 2>&1 &
lint_run=$!

stage "formatters (check mode)"
# A finding fails the run, after the tests: they still say whether the change works.
lint_failed=0
"$root/scripts/lint.sh" format || lint_failed=1

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

stage "host unit tests (build)"
ninja -C host/build

# The sanitizer build compiles while the plain tests run, at a lower priority: the tests go first and
# the compiler takes the time they leave (waiting on git, child processes, sockets). Its output is
# shown once it is done.
cmake -S host -B host/build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON -DVELMAR_BUILD_SHELL=OFF "${launcher[@]}" >/dev/null
asan_log="$root/host/build-asan/ci-build.log"
nice -n 5 ninja -C host/build-asan >"$asan_log" 2>&1 &
asan_build=$!

stage "host unit tests"
"$root/scripts/with-keyring.sh" ctest --test-dir host/build --output-on-failure -j "$jobs"

stage "host unit tests under AddressSanitizer + UBSan (rest of the build)"
asan_status=0
wait "$asan_build" || asan_status=$?
asan_build=""
cat "$asan_log"
((asan_status == 0)) || { echo "host/build-asan: the build failed ($asan_status)" >&2; exit "$asan_status"; }

stage "host unit tests under AddressSanitizer + UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$root/scripts/with-keyring.sh" ctest --test-dir host/build-asan --output-on-failure -j "$jobs"

stage "UI unit tests"
# The secret-variable tests reach a real Secret Service through the real host. Vitest leaves a
# core to its own process by default; that process mostly waits, so every core runs tests.
"$root/scripts/with-keyring.sh" npx vitest run --maxWorkers="$jobs" --minWorkers=1

stage "diff viewer in headless Chromium"
node test/diff-viewer/run.mjs

stage "inspector script in Chromium and WebKitGTK"
"$root/test/inspector/run.sh"

stage "end-to-end tests (real application under Xvfb)"
"$root/e2e/run.sh" "$root/host/build/src/platform/gtk/velmar"

stage "ESLint and clang-tidy (the rest of their run)"
# The tests are done: the linters get back the normal policy and weight, so that other work on the
# machine does not starve them (where the kernel lets this user raise them again).
{
  echo 0 >"/proc/$lint_run/autogroup"
  ps -L -o lwp= -s "$lint_run" | xargs -r -n 1 chrt --other -p 0
} 2>/dev/null || true
lint_status=0
wait "$lint_run" || lint_status=$?
lint_run=""
cat "$lint_log"
((lint_status == 0)) || lint_failed=1

if ((lint_failed)); then
  echo "== the formatters or linters found something (see \"formatters\" and \"ESLint and clang-tidy\" above): ./scripts/lint.sh" >&2
  exit 1
fi
