#!/usr/bin/env bash
# Installs everything Velmar needs on Debian 12 and builds it: Debian packages, npm packages,
# the web UI (dist/) and the host (host/build/). Safe to run again; it redoes only what changed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver xvfb xauth x11-utils
  libgit2-dev nlohmann-json3-dev libspdlog-dev libcurl4-openssl-dev libssl-dev
  libsecret-1-dev gnome-keyring dbus-x11 libsecret-tools libbrotli-dev uuid-dev
  libre2-dev libgtest-dev libgmock-dev libbenchmark-dev
  git jq imagemagick fonts-dejavu-core ca-certificates xdotool openbox ripgrep ccache
  chromium postgresql xclip
  cargo rustc python3-pytest
  python3-django python3-sqlalchemy python3-flask-sqlalchemy python3-pydantic
  gh
  cmark
  libsodium-dev libarchive-dev minisign
  desktop-file-utils
  git-lfs inotify-tools zsh fish tcsh
)
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

# One query for all of them: a second run should cost well under a second here.
declare -A installed=()
while read -r name state; do
  [ "$state" = "installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages, only when the lock file changed since the last install.
stamp_of() { sha256sum "$1/package-lock.json" | cut -d' ' -f1; }
npm_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -f "$dir/node_modules/.velmar-lock" ] || [ "$(cat "$dir/node_modules/.velmar-lock")" != "$(stamp_of "$dir")" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    stamp_of "$dir" > "$dir/node_modules/.velmar-lock"
  fi
}
npm_install "$root"
npm_install "$root/e2e"
# The dev-server plugin carries its own dependencies (a project links it, and npm installs none for a link).
npm_install "$root/packages/velmar-canvas-vite"
npm_install "$root/test/fixtures/react19-app"
npm_install "$root/test/fixtures/react18-app"

# The web UI, only when one of its inputs changed since the last build: a rebuild rewrites
# dist/, which makes the host embed it again and relink.
ui_stamp() {
  {
    find src index.html package.json package-lock.json tsconfig.json vite.config.ts tailwind.config.ts postcss.config.js \
      -type f -print0 2>/dev/null | sort -z | xargs -0 sha256sum
    echo "provider=${VELMAR_PROVIDER_BASE_URL:-}"
  } | sha256sum | cut -d' ' -f1
}
ui_stamp_file="$root/node_modules/.velmar-ui-build"
stamp=$(ui_stamp)
if [ ! -f dist/index.html ] || [ ! -f "$ui_stamp_file" ] || [ "$(cat "$ui_stamp_file")" != "$stamp" ]; then
  echo "setup: building the web UI"
  rm -f "$ui_stamp_file"
  npm run --silent build
  echo "$stamp" > "$ui_stamp_file"
else
  echo "setup: the web UI is up to date"
fi

echo "setup: building the host"
# One compiler cache for every checkout on the machine: paths are taken relative to the checkout, so a
# second clone (CI's, a worktree) reuses what the first compiled.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S host -B host/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
# The application only; the test executables are built by scripts/test.sh.
ninja -C host/build velmar

# The desktop's launcher: the entry (it starts this build) and the icons, where desktops look for them.
share=/usr/local/share
if [ -w "$share" ] || { [ ! -e "$share" ] && [ -w /usr/local ]; }; then
  id=$(sed -n 's/^VELMAR_APP_IDENTIFIER:STRING=//p' host/build/CMakeCache.txt)
  entry="host/build/$id.desktop"
  install -D -m 644 "$entry" "$share/applications/$id.desktop"
  for size in 32x32:32x32 128x128:128x128 256x256:128x128@2x; do
    install -D -m 644 "host/icons/${size#*:}.png" "$share/icons/hicolor/${size%%:*}/apps/$id.png"
  done
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$share/applications" || true
  command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$share/icons/hicolor" || true
  echo "setup: installed the launcher entry $share/applications/$id.desktop"
else
  echo "setup: $share is not writable; the launcher entry is left in host/build/"
fi
