#!/usr/bin/env bash
# A caller that sends VECES messages by starting the mailer once per message,
# to a loopback server with STARTTLS + AUTH: `cartero` with `envio = diferido`
# (each run keeps its message in the queue and leaves; one background
# `cartero-cola enviar --vencidos` delivers them over one connection) against
# msmtp started once per message. The server is the test server
# (tests/support/servidor_smtp.py), which says when it has accepted a given
# number of messages, so the total is measured up to the last acceptance.
#
#   bench/diferido.sh [BUILD_DIR] [VECES]
#
# Prints, for each client, the total wall time until the server accepted the
# last message, the caller's own wait per message (min, average, max) and the
# connections per message; then the two ratios the deferred mode aims at:
# total wall time at most 0.3 of msmtp's, the caller's wait per message at
# most 0.1 of msmtp's.
set -euo pipefail

construccion=${1:-build}
veces=${2:-200}
bin=$(cd "$construccion/bin" && pwd)
fuente=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$bin/cartero" ] && [ -x "$bin/cartero-cola" ] || { echo "faltan cartero y cartero-cola en $bin" >&2; exit 1; }
command -v msmtp >/dev/null || { echo "falta msmtp (instalar-dependencias.sh --bench)" >&2; exit 1; }

source "$fuente/bench/servidor_banco.sh"
cat >> "$temporal/perfil.conf" <<FIN
cola = $temporal/datos/cola
envio = diferido
FIN

ahora() { date +%s%N; }
# Waits until the server has accepted $1 messages in all.
esperar_recibidos() {
  printf 'esperar %d\n' "$1" >&"$entrada"
  read -r respuesta <&"$salida"
  [ "$respuesta" = recibidos ]
}
# Runs "$@" VECES times, each with standard input from $entrada_orden;
# appends each run's wall time (ns) to $esperas.
repetir() {
  for ((i = 0; i < veces; i++)); do
    local t0 t1
    t0=$(ahora)
    "$@" < "$entrada_orden"
    t1=$(ahora)
    echo $((t1 - t0)) >> "$esperas"
  done
}
informe() {  # name, total ns, waits file, connections
  awk -v nombre="$1" -v total="$2" -v c="$4" -v n="$veces" '
    { s += $1; if (NR == 1 || $1 < mn) mn = $1; if ($1 > mx) mx = $1 }
    END { printf "%-34s total %8.3f s  espera por mensaje: mín %.2f ms, media %.2f ms, máx %.2f ms  conexiones por mensaje %.3f\n",
          nombre, total / 1e9, mn / 1e6, s / NR / 1e6, mx / 1e6, c / n }' "$3"
}

unset DISPLAY WAYLAND_DISPLAY
export CARTERO_PERFIL="$temporal/perfil.conf" CARTERO_AVISOS=consola

esperas="$temporal/cartero.esperas"
entrada_orden=/dev/null
antes=$(conexiones)
inicio=$(ahora)
repetir "$bin/cartero" "$temporal/mensaje.txt;abcd@"
esperar_recibidos "$veces"
total_cartero=$(($(ahora) - inicio))
despues=$(conexiones)
informe "cartero envio = diferido" "$total_cartero" "$esperas" $((despues - antes))

esperas="$temporal/msmtp.esperas"
entrada_orden="$temporal/mensaje.eml"
inicio=$(ahora)
repetir msmtp --host=127.0.0.1 "--port=$puerto" --tls=on --tls-starttls=on \
  "--tls-trust-file=$temporal/cert.pem" --auth=plain "--user=$usuario" \
  "--passwordeval=printf '%s\n' '$clave'" --from=banco@example.org ana@example.org
esperar_recibidos $((2 * veces))
total_msmtp=$(($(ahora) - inicio))
informe "msmtp, uno por mensaje" "$total_msmtp" "$esperas" $(($(conexiones) - despues))

echo
echo "Mensajes recibidos por el servidor: $(ls "$temporal/mensajes" | grep -c '\.eml$' || true) (se esperan $((2 * veces)))"
awk -v c="$total_cartero" -v m="$total_msmtp" \
  'BEGIN { printf "Tiempo total cartero diferido / msmtp: %.3f (objetivo <= 0.3)\n", c / m }'
awk -v fc="$temporal/cartero.esperas" -v fm="$temporal/msmtp.esperas" 'BEGIN {
  while ((getline x < fc) > 0) { sc += x; nc++ }
  while ((getline y < fm) > 0) { sm += y; nm++ }
  printf "Espera de quien llama por mensaje, cartero diferido / msmtp: %.3f (objetivo <= 0.1)\n", (sc / nc) / (sm / nm) }'
