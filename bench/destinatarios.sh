#!/usr/bin/env bash
# How the whole `cartero` process scales with the number of recipients: one
# message to 5,000, 10,000 and 20,000 recipients ("Persona N <pN@example.org>")
# delivered into a Maildir outbox. Linear handling doubles the time from
# 10,000 to 20,000 (plus the fixed start-up cost); quadratic handling took 29 s
# and 155 s for them. Ends with the ratio of the averages, 20,000 / 10,000.
#
#   bench/destinatarios.sh [BUILD_DIR] [VECES] [CARTERO]
#
# CARTERO defaults to BUILD_DIR/bin/cartero. Prints min, average and max of
# wall time, CPU time and peak RSS (bench/medir) for each count.
set -euo pipefail

construccion=${1:-build}
veces=${2:-5}
bin=$(cd "$construccion/bin" && pwd)
cartero=${3:-$bin/cartero}
[ -x "$bin/medir" ] || { echo "falta $bin/medir (¿-DCARTERO_BENCH=ON?)" >&2; exit 1; }

temporal=$(mktemp -d)
trap 'rm -rf "$temporal"' EXIT
printf 'marca = ;abcd@\ntransporte = maildir:%s/salida\nremitente = banco@example.org\n' \
  "$temporal" > "$temporal/perfil.conf"
chmod 600 "$temporal/perfil.conf"

unset DISPLAY WAYLAND_DISPLAY
export CARTERO_PERFIL="$temporal/perfil.conf" CARTERO_AVISOS=consola
for n in 5000 10000 20000; do
  awk -v n="$n" 'BEGIN {
    printf "DESTINATARIO="
    for (i = 0; i < n; i++) printf "%sPersona %d <p%d@example.org>", (i ? ";" : ""), i, i
    printf "\r\nASUNTO=Banco de pruebas\r\nMENSAJE=Una línea.\r\n"
  }' > "$temporal/def$n.txt"
  "$bin/medir" "$veces" "$n destinatarios" -- "$cartero" "$temporal/def$n.txt;abcd@" \
    | tee "$temporal/medida$n.txt"
done

# medir prints "  pared  min ... media X ..."; the ratio uses the averages.
media() { awk '/pared/ { for (i = 1; i <= NF; i++) if ($i == "media") print $(i + 1) }' "$1"; }
awk -v a="$(media "$temporal/medida10000.txt")" -v b="$(media "$temporal/medida20000.txt")" \
  'BEGIN { printf "20000 / 10000 destinatarios (pared): %.2f (lineal: cerca de 2)\n", b / a }'
