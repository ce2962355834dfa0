#!/usr/bin/env bash
# Fuzzes the profile builder and the bypass parser for a bounded time.
#   scripts/fuzz-profile.sh [--seconds N] [--binary PATH] [--jobs N]
# Without --binary the fuzz target is built first with clang into build/fuzz. The corpus grows in a
# folder beside the binary and is seeded from tests/fixtures/profile. A crash, a sanitizer report or
# an input slower than the time-out fails the run; the offending input is kept beside the binary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=300
binary=""
jobs=1
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --binary) binary="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--binary PATH] [--jobs N]" >&2; exit 2 ;;
    esac
done

if [ -z "$binary" ]; then
    build="$root/build/fuzz"
    cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" --target profile_fuzz -j2
    binary="$build/profile_fuzz"
fi
if [ ! -x "$binary" ]; then
    echo "fuzz-profile: no fuzz binary at $binary" >&2
    exit 1
fi

work="$(cd "$(dirname "$binary")" && pwd)"
binary="$work/$(basename "$binary")"
corpus="$work/corpus"
artifacts="$work/findings/"
seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$corpus" "$artifacts"
cp "$root"/tests/fixtures/profile/* "$seeds"/

# -timeout: one input may take this long (alias expansion is bounded, not free); -rss_limit_mb
# keeps a memory blow-up a finding rather than a machine-wide problem.
parallel=()
if [ "$jobs" -gt 1 ]; then
    # Parallel jobs log to fuzz-N.log in the current folder: keep them beside the binary.
    cd "$work"
    parallel=(-jobs="$jobs" -workers="$jobs")
fi
"$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=16384 "${parallel[@]}" \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$seeds"
