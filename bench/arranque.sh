#!/usr/bin/env bash
# What one short message costs as a whole process: the real `cartero` binary
# delivering a one-line message into a Maildir outbox, against s-nail writing
# the same message to a file. Most of it is starting the process (loading
# libraries), which is what a caller that sends one message per run pays.
#
#   bench/arranque.sh [BUILD_DIR] [VECES] [CARTERO]
#
# CARTERO defaults to BUILD_DIR/bin/cartero; give another build's binary to
# compare two versions in one run. Prints min, average and max of wall time,
# CPU time, peak RSS and minor page faults (bench/medir), then the CPU ratio
# of the averages with the average minor faults of each beside it.
set -euo pipefail

construccion=${1:-build}
veces=${2:-50}
bin=$(cd "$construccion/bin" && pwd)
cartero=${3:-$bin/cartero}
[ -x "$bin/medir" ] || { echo "falta $bin/medir (¿-DCARTERO_BENCH=ON?)" >&2; exit 1; }
command -v s-nail >/dev/null || { echo "falta s-nail (instalar-dependencias.sh --bench)" >&2; exit 1; }

temporal=$(mktemp -d)
trap 'rm -rf "$temporal"' EXIT
printf 'marca = ;abcd@\ntransporte = maildir:%s/salida\nremitente = banco@example.org\n' \
  "$temporal" > "$temporal/perfil.conf"
printf 'DESTINATARIO=ana@example.org\r\nASUNTO=Banco de pruebas\r\nMENSAJE=Una línea.\r\n' \
  > "$temporal/mensaje.txt"
printf 'Una línea.\n' > "$temporal/cuerpo.txt"

# Headless, as a server or a cron job runs it.
unset DISPLAY WAYLAND_DISPLAY
export CARTERO_PERFIL="$temporal/perfil.conf"
"$bin/medir" "$veces" "cartero -> Maildir" -- "$cartero" "$temporal/mensaje.txt;abcd@" \
  | tee "$temporal/cartero.txt"
MEDIR_ENTRADA="$temporal/cuerpo.txt" "$bin/medir" "$veces" "s-nail -> archivo" -- \
  s-nail -:/ -S v15-compat=yes -S "mta=test://$temporal/snail.mbox" -S ttycharset=utf-8 \
  -r banco@example.org -s "Banco de pruebas" ana@example.org | tee "$temporal/snail.txt"

# medir prints "  cpu  min ... media X ..."; the ratio uses the averages.
media() { awk -v que="$2" '$1 == que { for (i = 1; i <= NF; i++) if ($i == "media") print $(i + 1) }' "$1"; }
awk -v c="$(media "$temporal/cartero.txt" cpu)" -v s="$(media "$temporal/snail.txt" cpu)" \
  -v fc="$(media "$temporal/cartero.txt" fallos)" -v fs="$(media "$temporal/snail.txt" fallos)" \
  'BEGIN { if (s > 0) printf "CPU cartero / s-nail (medias): %.2f   fallos menores: cartero %.0f, s-nail %.0f\n", c / s, fc, fs }'
