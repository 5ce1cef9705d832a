#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds cartero with its tests and runs them.
# CARTERO_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/ instead of build/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/instalar-dependencias.sh

sanear="${CARTERO_SANITIZE:-OFF}"
directorio=build
[ "$sanear" = "ON" ] && directorio=build-asan

cmake -S . -B "$directorio" -G Ninja -DCARTERO_TESTS=ON -DCARTERO_SANITIZE="$sanear"
cmake --build "$directorio" -j "$(nproc)"

# The mail tests start their own SMTP servers on loopback; leak reports from
# Qt's and GLib's one-time allocations are not ours to fix.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$directorio" --output-on-failure -j "$(nproc)" --timeout 300
