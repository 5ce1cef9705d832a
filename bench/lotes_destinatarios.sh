#!/usr/bin/env bash
# One message to 5,000 recipients over SMTP: to a server that takes 1,000
# per transaction (it answers "452 4.5.3" to the 1,001st RCPT, so the list
# goes out in five transactions over one connection) against the same
# message to a server with no limit (one transaction). The server is
# bench/servidor_descarte, which throws the messages away and counts
# connections and transactions, so the client's cost is what is measured.
# Goal: the split list costs at most 1.5 times the whole one.
#
#   bench/lotes_destinatarios.sh [BUILD_DIR] [VECES] [CARTERO]
#
# Prints min, average and max of wall time, CPU time and peak RSS
# (bench/medir) for each server, the transactions and connections per run,
# and the ratios of the averages (limit / no limit).
set -euo pipefail

construccion=${1:-build}
veces=${2:-10}
bin=$(cd "$construccion/bin" && pwd)
cartero=${3:-$bin/cartero}
fuente=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$bin/medir" ] || { echo "falta $bin/medir (¿-DCARTERO_BENCH=ON?)" >&2; exit 1; }

# shellcheck source=bench/temporal.sh
source "$fuente/bench/temporal.sh"

awk 'BEGIN {
  printf "DESTINATARIO="
  for (i = 0; i < 5000; i++) printf "%sp%d@example.org", (i ? ";" : ""), i
  printf "\r\nASUNTO=Banco de pruebas\r\nMENSAJE=Una línea.\r\n"
}' > "$temporal/def.txt"

unset DISPLAY WAYLAND_DISPLAY
export CARTERO_PERFIL="$temporal/perfil.conf" CARTERO_AVISOS=consola
media() { awk -v que="$2" '$1 == que { for (i = 1; i <= NF; i++) if ($i == "media") print $(i + 1) }' "$1"; }

# Measures `veces` sends to a servidor_descarte started with "$@".
medir_con() {
  local nombre=$1
  shift
  coproc DESCARTE { "$bin/servidor_descarte" "$@" 2>"$temporal/$nombre.err"; }
  servidor=$DESCARTE_PID
  entrada=${DESCARTE[1]}
  local puerto
  read -r _ puerto <&"${DESCARTE[0]}"
  printf 'marca = ;abcd@\ntransporte = smtp://127.0.0.1:%s\nremitente = banco@example.org\ncola = no\n' \
    "$puerto" > "$temporal/perfil.conf"
  chmod 600 "$temporal/perfil.conf"
  "$bin/medir" "$veces" "5000 destinatarios, $nombre" -- "$cartero" "$temporal/def.txt;abcd@" \
    | tee "$temporal/$nombre.txt"
  exec {entrada}>&-
  wait "$servidor" || true
  servidor=""
  awk -v n="$veces" -v que="$nombre" '/^MAIL$/ { t++ } /^CONEXION$/ { c++ }
    END { printf "%s: %.1f transacciones y %.1f conexiones por envío\n", que, t / n, c / n }' \
    "$temporal/$nombre.err"
}

medir_con "sin limite"
medir_con "1000 por transaccion" 1000

awk -v a="$(media "$temporal/sin limite.txt" pared)" -v b="$(media "$temporal/1000 por transaccion.txt" pared)" \
  'BEGIN { if (a > 0) printf "Tiempo de pared con límite / sin límite (medias): %.2f (objetivo <= 1.5)\n", b / a }'
awk -v a="$(media "$temporal/sin limite.txt" cpu)" -v b="$(media "$temporal/1000 por transaccion.txt" cpu)" \
  'BEGIN { if (a > 0) printf "CPU con límite / sin límite (medias): %.2f (objetivo <= 1.5)\n", b / a }'
