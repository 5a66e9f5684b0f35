#!/bin/bash
# The updater's download and verification of a package from a loopback HTTPS feed against
# `curl` plus `minisign -Vm` on the same file from the same server (median of N runs each):
#   bench/updater_bench.sh [build-dir] [megabytes] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../host/build}
mb=${2:-100}
runs=${3:-3}
ninja -C "$build" libvelmar_core.a libvelmar_assets_util.a >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$here/../host/src" "$here/updater_bench.cpp" -o "$build/updater_bench" \
  "$build/libvelmar_core.a" "$build/libvelmar_assets_util.a" \
  $(pkg-config --libs libgit2 libsecret-1 libcurl re2 uuid libbrotlidec libbrotlienc libcrypto libsodium libarchive spdlog fmt) -lutil -pthread

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/feed" "$work/install/Velmar"
touch "$work/install/Velmar/.velmar-install"
head -c "$((mb * 1024 * 1024))" /dev/urandom >"$work/feed/pkg.tar.gz"
minisign -G -W -p "$work/minisign.pub" -s "$work/minisign.key" >/dev/null 2>&1
# Signed as the release step signs: a version newer than the one the benchmark says it runs.
minisign -S -W -s "$work/minisign.key" -t "velmar 99.0.0 linux-$(uname -m)" -m "$work/feed/pkg.tar.gz" >/dev/null 2>&1
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$work/feed" "$port" "$work/cert.pem" "$work/key.pem" >/dev/null 2>&1 <<'PY' &
import functools, http.server, ssl, sys
root, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
httpd.serve_forever()
PY
server=$!
url="https://127.0.0.1:$port/pkg.tar.gz"
for _ in $(seq 50); do curl -s --cacert "$work/cert.pem" -o /dev/null "$url" -r 0-0 && break; sleep 0.1; done

ours=$("$build/updater_bench" "$url" "$work/cert.pem" "$(base64 -w0 "$work/minisign.pub")" "$work/feed/pkg.tar.gz.minisig" \
  "$work/install/Velmar" "$runs")
ref=()
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  curl -s --fail --cacert "$work/cert.pem" -o "$work/ref.tar.gz" "$url"
  minisign -V -q -p "$work/minisign.pub" -x "$work/feed/pkg.tar.gz.minisig" -m "$work/ref.tar.gz"
  ref+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
  rm -f "$work/ref.tar.gz"
done
median=$(printf '%s\n' "${ref[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p")
printf 'updater download+verify of %d MB: ours %.3f s, curl + minisign -Vm %.3f s, ratio %.2f\n' \
  "$mb" "$ours" "$median" "$(echo "$ours / $median" | bc -l)"
