#!/bin/bash
# Usage: tests/cmake/CurlppSourceTest.sh SOURCE_DIR WORK_DIR
#
# Hides the fetched source of curlpp, and the network, and checks that the fetch of
# scripts/install-packages fails saying what to run and leaves no temporary directory, and that
# the build's configuration says where the source belongs and what puts it there.
set -euo pipefail

source_dir=$1 work=$2
if [[ ${1:-} != --inside ]]; then
  rm -rf "$work"
  mkdir -p "$work"
  as_root=()
  ((EUID == 0)) || as_root=(--map-root-user)
  exec unshare "${as_root[@]}" --mount --net --propagation private "$0" --inside "$source_dir" "$work"
fi
source_dir=$2 work=$3
mount -t tmpfs tmpfs /usr/local/src

failures=0
expect() {
  local what=$1 text=$2 file=$3
  if ! grep -qF -- "$text" "$file"; then
    echo "FAILED: $what does not say \"$text\":" >&2
    cat "$file" >&2
    failures=$((failures + 1))
  fi
}

fetch() {
  local name=$1
  mkdir -p "$work/$name/tmp"
  if TMPDIR=$work/$name/tmp "$source_dir/scripts/install-packages" build >"$work/$name/out" 2>&1; then
    echo "FAILED: $name: the fetch succeeded" >&2
    failures=$((failures + 1))
  fi
  expect "$name: the fetch" "Then run scripts/install-packages build again." "$work/$name/out"
  if [[ -n $(ls -A "$work/$name/tmp") ]]; then
    echo "FAILED: $name: the fetch left $(ls "$work/$name/tmp") behind" >&2
    failures=$((failures + 1))
  fi
}

# Without a network, apt reaches none of the sources.
fetch unreachable
expect "unreachable: the fetch" "apt found no source package" "$work/unreachable/out"

# Without sources, there is nothing to ask.
mount -t tmpfs tmpfs /etc/apt
fetch nosources
expect "nosources: the fetch" "/etc/apt names no package sources" "$work/nosources/out"

if cmake -S "$source_dir" -B "$work/build" -G Ninja >"$work/configure" 2>&1; then
  echo "FAILED: the build configured without the source of curlpp" >&2
  failures=$((failures + 1))
fi
expect "the configuration" "/usr/local/src/curlpp" "$work/configure"
expect "the configuration" "scripts/install-packages build" "$work/configure"

((failures == 0)) && echo "1 passed, 0 failed"
exit $((failures > 0))
