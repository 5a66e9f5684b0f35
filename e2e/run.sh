#!/usr/bin/env bash
# End-to-end tests of the real application: Xvfb (when there is no display), WebKitWebDriver
# and node's test runner, with HOME and the XDG folders in a throw-away directory.
# Usage: e2e/run.sh [path to the velmar binary] [test files...]
#
# Test files run side by side (VELMAR_E2E_JOBS at a time; by default half the cores, at least two),
# each in a world of its own: its own D-Bus session and keyring, X display, WebDriver port and HOME.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [[ -z "${VELMAR_E2E_ONE:-}" ]]; then
  app="$(realpath "${1:-$here/../host/build/src/platform/gtk/velmar}")"
  shift || true
  [[ -x "$app" ]] || { echo "e2e: no application binary at $app" >&2; exit 2; }
  command -v WebKitWebDriver >/dev/null || { echo "e2e: WebKitWebDriver is missing (package webkit2gtk-driver)" >&2; exit 2; }
  command -v dbus-run-session >/dev/null || { echo "e2e: dbus-run-session is missing (package dbus)" >&2; exit 2; }
  if [[ ! -d "$here/node_modules/selenium-webdriver" ]]; then
    (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
  fi
  files=()
  for f in "$@"; do files+=("$(realpath "$f")"); done
  ((${#files[@]})) || files=("$here"/tests/*.test.mjs)
  # The longest files start first, so that none of them is left running alone at the end.
  longest=(large-answers search-vs-rg completion conversation-store close-window preview genesis)
  ordered=()
  for l in "${longest[@]}"; do
    for f in "${files[@]}"; do [[ "$(basename "$f")" != "$l.test.mjs" ]] || ordered+=("$f"); done
  done
  for f in "${files[@]}"; do [[ " ${longest[*]} " == *" $(basename "$f" .test.mjs) "* ]] || ordered+=("$f"); done
  files=("${ordered[@]}")
  # Half the cores, and at least two where there are two: a file spends much of its time waiting on
  # its window, and a second file runs in that time.
  cores=$(nproc)
  half=$((cores / 2))
  ((half >= 2)) || half=$((cores < 2 ? cores : 2))
  jobs="${VELMAR_E2E_JOBS:-$half}"
  ((jobs >= 1)) || jobs=1
  ((jobs <= 6)) || jobs=6
  ((jobs <= ${#files[@]})) || jobs=${#files[@]}

  logs="$(mktemp -d -t velmar-e2e-logs.XXXXXX)"
  trap 'rm -rf "$logs"' EXIT
  export VELMAR_E2E_ONE=1 VELMAR_E2E_LOGS="$logs"
  echo "e2e: ${#files[@]} test files, $jobs at a time"
  printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" "$here/run.sh" "$app" || true

  passed=0 failed=0 status=0
  for f in "${files[@]}"; do
    name="$(basename "$f")"
    rc="$(cat "$logs/$name.rc" 2>/dev/null || echo missing)"
    log="$logs/$name.log"
    p="$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" 2>/dev/null | tail -n1)"
    n="$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" 2>/dev/null | tail -n1)"
    passed=$((passed + ${p:-0}))
    failed=$((failed + ${n:-0}))
    if [[ "$rc" != 0 ]]; then
      status=1
      echo "e2e: $name ended with status $rc" >&2
      # A file that died before its summary still counts as a failure.
      [[ -n "$n" && "$n" != 0 ]] || failed=$((failed + 1))
    fi
  done
  echo "e2e: $passed passed, $failed failed"
  exit $status
fi

# One test file in a world of its own.
app="$1"
file="$2"
name="$(basename "$file")"

# The application keeps API keys in the Secret Service, so the tests run in a private D-Bus
# session of their own; without one, libsecret would wait on a keyring prompt nobody answers.
if [[ -z "${VELMAR_E2E_BUS:-}" ]]; then
  rc=0
  VELMAR_E2E_BUS=1 dbus-run-session -- "$here/run.sh" "$app" "$file" >"$VELMAR_E2E_LOGS/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$VELMAR_E2E_LOGS/$name.rc"
  # One file's output at a time, whole, so parallel runs do not interleave.
  flock "$VELMAR_E2E_LOGS/.print" cat "$VELMAR_E2E_LOGS/$name.log"
  exit 0
fi

scratch="$(mktemp -d -t velmar-e2e.XXXXXX)"
pids=()
cleanup() {
  # Each helper leads its own process group, so the application the driver started goes too.
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
# Terminals and the login-shell PATH start the user's shell; a plain one keeps them quick and
# lets the tests write the one profile it reads.
export SHELL=/bin/sh
unset WAYLAND_DISPLAY
# An unlocked login keyring under the throw-away HOME: a real store, never the user's own.
echo -n e2e-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null

# Always a display of its own: files running side by side must not share windows or a clipboard.
exec 3>"$scratch/display"
# -noreset: by default the server resets when its last client leaves, and a test that quits the
# application and starts it again can meet the display mid-reset ("no display could be opened").
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
[[ -s "$scratch/display" ]] || { echo "e2e: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

port="$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
setsid WebKitWebDriver --port="$port" >"$scratch/driver.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  node -e "fetch('http://127.0.0.1:$port/status').then(r=>process.exit(r.ok?0:1),()=>process.exit(1))" && break
  sleep 0.1
done

# The application's standard output and error reach the driver's: tests read them as the app's log.
export VELMAR_APP="$app" VELMAR_WEBDRIVER_URL="http://127.0.0.1:$port" VELMAR_E2E_ARTIFACTS="$here/artifacts"
export VELMAR_E2E_APP_LOG="$scratch/driver.log"
mkdir -p "$VELMAR_E2E_ARTIFACTS"
echo "== e2e $name"
status=0
# A file that hangs must not hold CI until its limit: it fails after 15 minutes.
timeout -k 10 900 node --test --test-concurrency=1 "$file" || status=$?
cp "$scratch/driver.log" "$VELMAR_E2E_ARTIFACTS/driver-${name%.test.mjs}.log" 2>/dev/null || true
if [[ $status -ne 0 ]]; then
  echo "--- WebKitWebDriver log" >&2
  tail -n 50 "$scratch/driver.log" >&2 || true
fi
exit $status
