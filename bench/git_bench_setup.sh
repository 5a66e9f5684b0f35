#!/bin/bash
# Prepares the real repositories of bench/git_bench.sh in DIR (once; this is the only step that
# may need the network):
#   bench/git_bench_setup.sh DIR [name=source ...]
# Clones express, libgit2, symfony and git (full history) from GitHub, or from the sources given
# (a URL or the path of a local clone or mirror, e.g. git=/srv/mirrors/git.git), builds git's own
# tree in place so that it holds its ignored build products, and leaves each checkout with the
# same kind of uncommitted work: 20 edited files, 2 deleted, 20 new ones and 50 touched only.
# Run again, it resets that work and makes it afresh.
#   bench/git_bench.sh host/build DIR/express DIR/libgit2 DIR/symfony DIR/git
set -euo pipefail
dir=${1:?usage: git_bench_setup.sh DIR [name=source ...]}
shift
declare -A source=(
  [express]=https://github.com/expressjs/express
  [libgit2]=https://github.com/libgit2/libgit2
  [symfony]=https://github.com/symfony/symfony
  [git]=https://github.com/git/git
)
for a in "$@"; do source[${a%%=*}]=${a#*=}; done
mkdir -p "$dir"
for name in express libgit2 symfony git; do
  repo=$dir/$name
  if [ ! -d "$repo/.git" ]; then
    from=${source[$name]}
    [ -e "$from" ] && git clone -q --no-local "$from" "$repo" || git clone -q "$from" "$repo"
  fi
  cd "$repo"
  git reset -q --hard
  git clean -fdq  # ignored files (git's build) stay
  # Built before the edits below, which touch some of its sources.
  [ "$name" = git ] && nice make -j4 NO_CURL=1 NO_GETTEXT=1 NO_TCLTK=1 NO_PERL=1 NO_PYTHON=1 all >/dev/null
  mapfile -d '' files < <(git ls-files -z -- '*.js' '*.c' '*.h' '*.php' '*.md' | head -z -n 2000)
  step=$(( ${#files[@]} / 72 > 0 ? ${#files[@]} / 72 : 1 ))
  for i in $(seq 0 19); do printf '\n// edited for the benchmark %d\n' "$i" >> "${files[$((i * step))]}"; done
  for i in 20 21; do rm -f -- "${files[$((i * step))]}"; done
  for i in $(seq 22 71); do touch -- "${files[$((i * step))]}" 2>/dev/null || true; done
  mkdir -p bench-new/deeper
  for i in $(seq 0 9); do echo "new $i" > "bench-new/n$i.txt"; echo "deeper $i" > "bench-new/deeper/d$i.txt"; done
  cd - >/dev/null
done
echo "ready: $dir/express $dir/libgit2 $dir/symfony $dir/git"
