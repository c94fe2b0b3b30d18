#!/usr/bin/env bash
# Installs what is missing, builds the program and runs the whole test suite headless.
# The build is a preset of CMakePresets.json: dev (in build/), or asan or tsan (in
# build-asan/, build-tsan/) when VORNAPAX_SANITIZE is address or thread.
# VORNAPAX_BUILD_DIR chooses another folder, VORNAPAX_WERROR=ON makes warnings errors and
# VORNAPAX_BENCH=OFF (or ON) leaves out (or builds) the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
case ${VORNAPAX_SANITIZE:-} in
  '') preset=dev ;;
  address) preset=asan ;;
  thread) preset=tsan ;;
  *)
    echo "VORNAPAX_SANITIZE must be address, thread or empty, not: $VORNAPAX_SANITIZE" >&2
    exit 2
    ;;
esac
scripts/install-deps.sh test
# The presets' own folders: build, build-asan, build-tsan.
build=${VORNAPAX_BUILD_DIR:-build${VORNAPAX_SANITIZE:+-$preset}}
configure=(--preset "$preset" -B "$build")
[[ -n ${VORNAPAX_WERROR:-} ]] && configure+=("-DVORNAPAX_WERROR=$VORNAPAX_WERROR")
[[ -n ${VORNAPAX_BENCH:-} ]] && configure+=("-DVORNAPAX_BENCH=$VORNAPAX_BENCH")
cmake "${configure[@]}" >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
