#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one for a number of seconds.
#
#   fuzz/run.sh [seconds]        seconds per target, 60 unless given
#
# VORNAPAX_FUZZ_BUILD names the build folder (build-fuzz in the source tree otherwise).
# The seeds in fuzz/corpus/<target>/ are only read; what a run finds goes to
# <build>/corpus/<target>/ and crashes to <build>/artifacts/.
set -eu

seconds=${1:-60}
case $seconds in
  '' | *[!0-9]* | 0) echo "usage: $0 [seconds]  (a whole number above 0)" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${VORNAPAX_FUZZ_BUILD:-$root/build-fuzz}

# Every fuzz/fuzz_*.cpp is a target of the same name (see fuzz/CMakeLists.txt).
targets=
for source in "$here"/fuzz_*.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cpp)
  targets="$targets $name"
done
if [ -z "$targets" ]; then
  echo "no fuzz targets in $here" >&2
  exit 1
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DVORNAPAX_FUZZ=ON -DVORNAPAX_TESTS=OFF -DVORNAPAX_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
# shellcheck disable=SC2086  # the target names are split on purpose
cmake --build "$build" --target $targets

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=
for name in $targets; do
  corpus=$build/corpus/$name
  seeds=$here/corpus/$name
  mkdir -p "$corpus" "$build/artifacts"
  echo "== $name: $seconds s"
  # The working corpus comes first: libFuzzer writes its finds into the first folder.
  set -- -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$corpus"
  if [ -d "$seeds" ]; then set -- "$@" "$seeds"; fi
  if ! "$build/fuzz/$name" "$@"; then
    failed="$failed $name"
  fi
done

if [ -n "$failed" ]; then
  echo "failed:$failed (inputs in $build/artifacts)" >&2
  exit 1
fi
echo "all fuzz targets ran $seconds s without a failure"
