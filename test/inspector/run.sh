#!/usr/bin/env bash
# The inspector script in headless Chromium and in WebKitGTK (MiniBrowser through WebKitWebDriver,
# on an X display of its own), against the real host's bridge and the fixtures' Vite dev servers.
# Usage: test/inspector/run.sh [test files...]   (default: every *.test.mjs here)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command -v WebKitWebDriver >/dev/null || { echo "inspector: WebKitWebDriver is missing (package webkit2gtk-driver)" >&2; exit 2; }

scratch="$(mktemp -d -t velmar-inspector.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset WAYLAND_DISPLAY

exec 3>"$scratch/display"
setsid Xvfb -displayfd 3 -screen 0 1280x1100x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
[[ -s "$scratch/display" ]] || { echo "inspector: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

port="$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
setsid WebKitWebDriver --port="$port" >"$scratch/driver.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  node -e "fetch('http://127.0.0.1:$port/status').then(r=>process.exit(r.ok?0:1),()=>process.exit(1))" && break
  sleep 0.1
done
export VELMAR_WEBDRIVER_URL="http://127.0.0.1:$port"

files=("$@")
((${#files[@]})) || files=("$here"/*.test.mjs)
status=0
timeout -k 10 600 node --test --test-concurrency=1 "${files[@]}" || status=$?
if [[ $status -ne 0 ]]; then
  echo "--- WebKitWebDriver log" >&2
  tail -n 30 "$scratch/driver.log" >&2 || true
fi
exit $status
