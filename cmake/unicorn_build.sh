#!/usr/bin/env bash
# Builds the CPU emulator for the machine: Debian's source of Unicorn,
# pinned to one version and its checksums, with the project's patch
# (unicorn-budget.patch beside this script: instructions are counted inside
# the emulator), x86-only, as a static library installed into DIR/install.
# The source comes through apt itself from a private list of Debian 13's
# sources (signature-checked against the archive keyring), on Debian 12 and
# 13 alike, leaving the system's package sources alone. Done once per
# version and patch: a stamp in DIR names both (and this script), and a
# later call with the same ones returns at once.
#
#   unicorn_build.sh DIR JOBS       fetch, check, patch, build and install
#   unicorn_build.sh --check DIR    check the source files in DIR against the pins
#
# Needs apt-get, dpkg-source (dpkg-dev), patch and cmake.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
suite=trixie
source_package=unicorn-engine
version=2.1.1-2
pins=(
    "61f82ee67f583f518f0619a1a5dd670ef37e4d9f6db7346c4bb28d47d58e9bd7  unicorn-engine_2.1.1-2.dsc"
    "8740b03053162c1ace651364c4c5e31859eeb6c522859aa00cb4c31fa9cbbed2  unicorn-engine_2.1.1.orig.tar.gz"
    "40a7629abf0b28b8da38a4980bd08a470172cc3f15198984e06b17a918a6a4d4  unicorn-engine_2.1.1-2.debian.tar.xz"
)
dsc=${pins[0]##* }
patch_file=$here/unicorn-budget.patch

say() { printf 'd7e: %s\n' "$*" >&2; }

# Refuses, with the reason, a source that is not the pinned one: apt
# checked the files against the archive's signed index, and these checks
# pin them to the very source the patch was made for.
check_source() {
    local dir=$1 line sum file actual
    for line in "${pins[@]}"; do
        read -r sum file <<<"$line"
        if [ ! -f "$dir/$file" ]; then
            say "refusing the emulator's source: $file is missing (not version $version?)"
            return 1
        fi
        actual=$(sha256sum "$dir/$file" | cut -d' ' -f1)
        if [ "$actual" != "$sum" ]; then
            say "refusing the emulator's source: $file has SHA-256 $actual, not the pinned $sum"
            return 1
        fi
    done
    local found
    found=$(sed -n 's/^Version: //p' "$dir/$dsc")
    if [ "$found" != "$version" ]; then
        say "refusing the emulator's source: it is version $found, not the pinned $version"
        return 1
    fi
}

if [ "${1:-}" = --check ]; then
    [ $# -eq 2 ] || { say "usage: $0 --check DIR"; exit 2; }
    check_source "$2"
    exit
fi
[ $# -eq 2 ] || { say "usage: $0 DIR JOBS"; exit 2; }
dir=$1 jobs=$2

stamp=$dir/built-$version-$(cat "$patch_file" "${BASH_SOURCE[0]}" | sha256sum | cut -c1-16)
[ -f "$stamp" ] && exit 0
say "building the CPU emulator: Debian's $source_package $version source with"
say "the project's patch, into $dir (once; log: $dir/build.log)"
rm -rf "$dir"
mkdir -p "$dir/etc/preferences.d" "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/source"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
    >"$dir/etc/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$dir/etc/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::Etc::PreferencesParts=$dir/etc/preferences.d" -o Dir::Etc::Preferences=/dev/null
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o APT::Sandbox::User=root
    -o Debug::NoLocking=1 -o DPkg::Lock::Timeout=600)
log=$dir/build.log
if ! apt-get "${apt_options[@]}" update -qq </dev/null >"$log" 2>&1 ||
   ! (cd "$dir/source" && apt-get "${apt_options[@]}" source --download-only \
          "$source_package=$version" </dev/null >>"$log" 2>&1); then
    tail -n 20 "$log" >&2
    say "could not fetch Debian $suite's $source_package $version source"
    exit 1
fi
check_source "$dir/source"
tree=$dir/source/tree
if ! dpkg-source -x "$dir/source/$dsc" "$tree" >>"$log" 2>&1 ||
   ! patch -d "$tree" -p1 --forward <"$patch_file" >>"$log" 2>&1 ||
   ! cmake -S "$tree" -B "$dir/work" -DCMAKE_BUILD_TYPE=Release -DUNICORN_ARCH=x86 \
         -DBUILD_SHARED_LIBS=OFF -DUNICORN_BUILD_TESTS=OFF -DUNICORN_INSTALL=ON \
         -DCMAKE_INSTALL_PREFIX="$dir/install" -DCMAKE_INSTALL_LIBDIR=lib >>"$log" 2>&1 ||
   ! cmake --build "$dir/work" -j "$jobs" >>"$log" 2>&1 ||
   ! cmake --install "$dir/work" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    say "building the CPU emulator failed (log: $log)"
    exit 1
fi
rm -rf "$dir/work" "$tree"
touch "$stamp"
say "the CPU emulator is built in $dir/install"
