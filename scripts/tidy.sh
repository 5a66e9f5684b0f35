#!/usr/bin/env bash
# clang-tidy over the host's own translation units (host/src, host/tools, host/fuzz; the headers
# they include are checked through HeaderFilterRegex in .clang-tidy), with the flags of the
# compile database in host/build. Fails on any finding. `scripts/tidy.sh [file.cpp ...]` checks
# only the files given.
#
# A unit that passed is not checked again while everything clang-tidy reads for it is the same:
# the key is the unit preprocessed by the same clang version with comments kept (so every header
# it includes and every NOLINT is in it), its flags, every .clang-tidy and clang-tidy's version.
# Paths under the checkout are taken relative to it, so every clone on the machine shares the
# cache, like ccache. Only passes are kept; a finding is reported afresh on every run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${VELMAR_TIDY_BUILD:-host/build}
cache=${VELMAR_TIDY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmar-clang-tidy}
jobs=${VELMAR_TIDY_JOBS:-$(nproc)}
tidy=${CLANG_TIDY:-clang-tidy}
# The preprocessor must be the one inside clang-tidy: the same version sees the same headers.
tidy_major=$("$tidy" --version | sed -n 's/.*LLVM version \([0-9]*\).*/\1/p')
cxx=${VELMAR_TIDY_CXX:-clang++-$tidy_major}
command -v "$cxx" >/dev/null || cxx=clang++

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S host -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
mkdir -p "$cache"

# The build precompiles common headers with GCC, whose .gch beside the -include'd header clang
# refuses to read. clang reads the commands without them: each unit then parses what it includes
# itself, as it must build without the precompiled header too.
db=$(mktemp -d -t velmar-tidy.XXXXXX)
trap 'rm -rf "$db"' EXIT
jq 'map(.command |= gsub(" -Winvalid-pch -include \\S*/cmake_pch\\.hxx"; ""))' "$build/compile_commands.json" \
  >"$db/compile_commands.json"

salt=$({
  "$tidy" --version
  "$cxx" --version
  cat .clang-tidy
  find host -name .clang-tidy -not -path 'host/build*' -print0 | sort -z | xargs -0 -r cat
} | sha256sum | cut -d' ' -f1)

# One line per unit: file, directory, command (tab-separated), for the units asked for.
units=$(jq -r --arg root "$root/" '.[] | select(.file | startswith($root + "host/src/") or startswith($root + "host/tools/")
  or startswith($root + "host/fuzz/")) | [.file, .directory, .command] | @tsv' "$db/compile_commands.json")
if (($#)); then
  wanted=$(for f in "$@"; do realpath "$f"; done)
  units=$(awk -F'\t' 'NR == FNR { want[$0] = 1; next } want[$1]' <(echo "$wanted") <(echo "$units"))
fi
[ -n "$units" ] || { echo "tidy: no translation units to check" >&2; exit 1; }

check_one() {
  local file=$1 dir=$2 command=$3
  # The compiler and its output go; -E -C keeps every comment, NOLINT included.
  # The database's command is one shell-quoted line (defines carry quoted strings).
  local -a args
  eval "args=($command)"
  local -a pp=("$cxx")
  local i=1 n=${#args[@]}
  while ((i < n)); do
    case ${args[i]} in
      -o) i=$((i + 2)); continue ;;
      -c) ;;
      *) pp+=("${args[i]}") ;;
    esac
    i=$((i + 1))
  done
  local key='' text
  # A unit that does not preprocess cleanly gets no key: part of what it reads would be missing.
  if text=$(cd "$dir" && "${pp[@]}" -E -C -Wno-unknown-warning-option 2>/dev/null); then
    key=$({
      echo "$salt"
      printf '%s\n' "${pp[@]}"
      printf '%s\n' "$text"
    } | sed "s#$root#@ROOT@#g" | sha256sum | cut -d' ' -f1)
    if [ -f "$cache/$key" ]; then return 0; fi
  fi
  local out
  if out=$("$tidy" -p "$db" --quiet "$file" 2>&1); then
    [ -z "$key" ] || touch "$cache/$key"
  else
    # Only the findings: the counts of suppressed warnings say nothing.
    printf '%s\n' "$out" | grep -v -E '^[0-9]+ warnings? (generated|treated as errors)\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' >&2
    return 1
  fi
}
check_line() {
  local f d c
  IFS=$'\t' read -r f d c <<<"$1"
  check_one "$f" "$d" "$c"
}
export -f check_one check_line
export root db cache tidy cxx salt

count=$(echo "$units" | wc -l)
echo "tidy: checking $count translation units ($jobs at a time)"
if echo "$units" | xargs -d '\n' -P "$jobs" -n 1 bash -c 'check_line "$1"' _; then
  echo "tidy: no findings"
else
  echo "tidy: findings above (fix them, or suppress each on its line: // NOLINT(check): why)" >&2
  exit 1
fi
