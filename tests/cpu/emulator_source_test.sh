#!/usr/bin/env bash
# The emulator's build refuses a source that is not the pinned one and
# says why (a file missing, a file with another checksum); the pinned
# files themselves, which the build leaves in the build folder, pass.
set -uo pipefail
build_script=$1 build_dir=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
expect() {  # expect WHAT PATTERN: the check of $dir fails with PATTERN
    local out
    if out=$("$build_script" --check "$dir" 2>&1); then
        echo "FAIL $1: the check passed"; failed=1
    elif ! grep -qE "$2" <<<"$out"; then
        echo "FAIL $1: said \"$out\""; failed=1
    else
        echo "ok $1: $out"
    fi
}
expect "no files" "refusing the emulator's source: unicorn-engine_2.1.1-2.dsc is missing"
printf 'Format: 3.0 (quilt)\nSource: unicorn-engine\nVersion: 2.1.1-3\n' >"$dir/unicorn-engine_2.1.1-2.dsc"
expect "another .dsc" "unicorn-engine_2.1.1-2.dsc has SHA-256 [0-9a-f]{64}, not the pinned 61f82ee6"
source=$build_dir/unicorn/source
if [ -f "$source/unicorn-engine_2.1.1-2.dsc" ]; then
    cp "$source"/unicorn-engine_2.1.1-2.dsc "$source"/unicorn-engine_2.1.1.orig.tar.gz "$dir/"
    expect "the Debian part missing" "unicorn-engine_2.1.1-2.debian.tar.xz is missing"
    printf 'changed\n' >"$dir/unicorn-engine_2.1.1-2.debian.tar.xz"
    expect "a changed Debian part" "debian.tar.xz has SHA-256 [0-9a-f]{64}, not the pinned 40a7629a"
    cp "$source"/unicorn-engine_2.1.1-2.debian.tar.xz "$dir/"
    if out=$("$build_script" --check "$dir" 2>&1); then echo "ok the pinned files pass"
    else echo "FAIL the pinned files: $out"; failed=1; fi
fi
exit $failed
