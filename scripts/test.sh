#!/usr/bin/env bash
# Installs what is missing, builds the program and runs the whole test suite headless.
# VORNAPAX_BUILD_DIR, VORNAPAX_SANITIZE (thread or address), VORNAPAX_WERROR=ON and
# VORNAPAX_BENCH=OFF (no benchmarks) choose another build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build=${VORNAPAX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORNAPAX_TESTS=ON -DVORNAPAX_BENCH="${VORNAPAX_BENCH:-ON}" \
  -DVORNAPAX_SANITIZE="${VORNAPAX_SANITIZE:-}" -DVORNAPAX_WERROR="${VORNAPAX_WERROR:-OFF}" >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
