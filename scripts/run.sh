#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNAPAX_TESTS=OFF -DVORNAPAX_BENCH=OFF >/dev/null
cmake --build build --target vornapax
exec build/vornapax
