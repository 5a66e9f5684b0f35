# The files the formatters own, NUL-separated: tracked files and new ones not ignored by git.
# Sourced by scripts/format.sh and scripts/lint.sh.
listed() { git ls-files -z --cached --others --exclude-standard -- "$@" | xargs -0 -r sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' _; }
host_files() { listed 'host/*.cpp' 'host/*.h' 'host/*.hpp' 'host/*.cc'; }
ui_files() {
  listed 'src/*.ts' 'src/*.tsx' 'src/*.css' 'src/*.js' 'src/*.mjs' \
    eslint.config.js vite.config.ts vitest.config.ts tailwind.config.ts postcss.config.js
}
