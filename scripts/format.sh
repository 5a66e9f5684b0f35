#!/usr/bin/env bash
# Formats the host's C++ (clang-format, .clang-format) and the web UI (Prettier, .prettierrc.json)
# in place. Running it twice changes nothing the second time. `scripts/lint.sh format` checks the
# same files without changing them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. scripts/lint-files.sh
host_files | xargs -0 -r clang-format -i
ui_files | xargs -0 -r npx prettier --log-level warn --write
