#!/usr/bin/env bash
# The formatters in check mode and both linters; fails on any finding. Stages, all by default:
#   format  clang-format (host/) and Prettier (src/ and the root configuration files) change nothing
#   eslint  ESLint over the UI (eslint.config.js), type-aware
#   tidy    clang-tidy over the host's translation units (scripts/tidy.sh, .clang-tidy)
# `scripts/lint.sh eslint tidy` runs only those. `scripts/format.sh` applies the formatters.
# ESLint and clang-tidy run side by side; each prints its own findings.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. scripts/lint-files.sh

stages=("$@")
((${#stages[@]})) || stages=(format eslint tidy)
want() { local s; for s in "${stages[@]}"; do [ "$s" = "$1" ] && return 0; done; return 1; }
for s in "${stages[@]}"; do
  case $s in format | eslint | tidy) ;; *) echo "lint: unknown stage $s (format, eslint, tidy)" >&2; exit 2 ;; esac
done

failed=()
if want tidy; then
  scripts/tidy.sh &
  tidy_pid=$!
fi

if want format; then
  echo "== format: clang-format"
  # The first difference in each file is enough to find it; scripts/format.sh fixes them all.
  if ! host_files | xargs -0 -r clang-format --dry-run --Werror --ferror-limit=1; then failed+=(clang-format); fi
  echo "== format: Prettier"
  if ! ui_files | xargs -0 -r npx prettier --log-level warn --check; then failed+=(prettier); fi
fi

if want eslint; then
  echo "== ESLint"
  # Every file ESLint reads for the UI; a run that found nothing is not repeated while they stay
  # the same (type-aware rules read other files than the one linted, so this is all or nothing).
  cache=${VELMAR_LINT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmar-eslint}
  stamp=$({
    node --version
    cat package-lock.json eslint.config.js tsconfig.json
    listed src '*.config.ts' | sort -z | xargs -0 sha256sum
  } | sha256sum | cut -d' ' -f1)
  if [ -f "$cache/$stamp" ]; then
    echo "ESLint: nothing it reads changed since a clean run"
  elif npx eslint --max-warnings 0 src vite.config.ts vitest.config.ts tailwind.config.ts; then
    mkdir -p "$cache" && touch "$cache/$stamp"
  else
    failed+=(eslint)
  fi
fi

if want tidy; then
  echo "== clang-tidy (running since the start)"
  wait "$tidy_pid" || failed+=(clang-tidy)
fi

if ((${#failed[@]})); then
  echo "lint: failed: ${failed[*]} (scripts/format.sh applies the formatters)" >&2
  exit 1
fi
echo "lint: clean"
