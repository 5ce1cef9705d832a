#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds cartero and sends the example message
# into the default outbox, then says where it landed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/instalar-dependencias.sh
cmake -S . -B build -G Ninja -DCARTERO_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target cartero

buzon="${XDG_DATA_HOME:-$HOME/.local/share}/cartero/salida"
antes=$(date +%s%N)
estado=0
CARTERO_PERFIL=examples/perfil-maildir.conf build/bin/cartero "examples/mensaje-windows-1252.txt;abcd@" || estado=$?
if [ "$estado" -ne 0 ]; then
  echo "cartero terminó con el estado $estado" >&2
  exit "$estado"
fi
ultimo=$(ls -t "$buzon/new" | head -n 1)
echo "Mensaje entregado en $buzon/new/$ultimo"
