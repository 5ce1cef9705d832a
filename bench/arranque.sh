#!/usr/bin/env bash
# What one short message costs as a whole process: the real `cartero` binary
# delivering a one-line message into a Maildir outbox, against s-nail writing
# the same message to a file. Most of it is starting the process (loading
# libraries), which is what a caller that sends one message per run pays.
#
#   bench/arranque.sh [BUILD_DIR] [VECES] [CARTERO]
#
# CARTERO defaults to BUILD_DIR/bin/cartero; give another build's binary to
# compare two versions in one run. The floor, bench/arranque_vacio (a program
# linked to Qt Core and GMime that does nothing), runs beside them: it is what
# loading the two libraries costs before cartero does anything.
#
# The three run in turn, VECES rounds, so that a load that comes and goes on
# the machine falls on all of them alike. Each is measured by bench/medir
# (wall and CPU time, user + system, and minor page faults of the whole
# process); printed are the median and the average of each, then the CPU
# ratios to s-nail of the medians with the minor faults beside them.
set -euo pipefail

construccion=${1:-build}
veces=${2:-50}
bin=$(cd "$construccion/bin" && pwd)
cartero=${3:-$bin/cartero}
for programa in medir arranque_vacio; do
  [ -x "$bin/$programa" ] || { echo "falta $bin/$programa (¿-DCARTERO_BENCH=ON?)" >&2; exit 1; }
done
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

# One run of medir: appends "wall cpu faults" to the file named first.
# medir prints "  cpu    min X  media X  max X s" and the like.
una() {
  local destino=$1
  shift
  "$bin/medir" 1 "" -- "$@" | awk -v ORS=' ' '
    $1 == "pared" || $1 == "cpu" || $1 == "fallos" { print $5 }
    END { printf "\n" }' >> "$destino"
}
for ((i = 0; i < veces; i++)); do
  una "$temporal/cartero" "$cartero" "$temporal/mensaje.txt;abcd@"
  una "$temporal/suelo" "$bin/arranque_vacio"
  MEDIR_ENTRADA="$temporal/cuerpo.txt" una "$temporal/snail" \
    s-nail -:/ -S v15-compat=yes -S "mta=test://$temporal/snail.mbox" -S ttycharset=utf-8 \
    -r banco@example.org -s "Banco de pruebas" ana@example.org
done

# Column `c` of file `f`: "median average".
resumen() {
  sort -g -k "$2" "$1" | awk -v c="$2" '
    { v[NR] = $c; s += $c }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, s / NR }'
}
printf '%-42s %21s %21s %13s\n' "($veces vueltas, mediana / media)" "pared ms" "cpu ms" "fallos men."
for nombre in cartero suelo snail; do
  case $nombre in
    cartero) etiqueta="cartero -> Maildir" ;;
    suelo) etiqueta="suelo: Qt Core y GMime, nada más" ;;
    snail) etiqueta="s-nail -> archivo" ;;
  esac
  read -r pm pa < <(resumen "$temporal/$nombre" 1)
  read -r cm ca < <(resumen "$temporal/$nombre" 2)
  read -r fm _ < <(resumen "$temporal/$nombre" 3)
  printf '%-42s %10.2f %10.2f %10.2f %10.2f %13.0f\n' "$etiqueta" \
    "$(awk -v x="$pm" 'BEGIN { print x * 1000 }')" "$(awk -v x="$pa" 'BEGIN { print x * 1000 }')" \
    "$(awk -v x="$cm" 'BEGIN { print x * 1000 }')" "$(awk -v x="$ca" 'BEGIN { print x * 1000 }')" "$fm"
  echo "$cm $fm" > "$temporal/$nombre.mediana"
done
read -r cc fc < "$temporal/cartero.mediana"
read -r cv fv < "$temporal/suelo.mediana"
read -r cs fs < "$temporal/snail.mediana"
awk -v c="$cc" -v v="$cv" -v s="$cs" -v fc="$fc" -v fv="$fv" -v fs="$fs" 'BEGIN {
  printf "CPU cartero / s-nail (medianas): %.2f   fallos menores: cartero %.0f, s-nail %.0f\n", c / s, fc, fs
  printf "CPU suelo / s-nail (medianas): %.2f     fallos menores del suelo: %.0f\n", v / s, fv }'
