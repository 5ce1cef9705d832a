#!/usr/bin/env bash
# One SMTP session per message: the real `cartero` binary sending VECES small
# messages one after another over STARTTLS + AUTH to a loopback server,
# against msmtp sending the same message to the same server in the same run.
# The server is the test server (tests/support/servidor_smtp.py, aiosmtpd),
# which logs every connection, so the connections per message are counted,
# not assumed.
#
#   bench/sesion.sh [BUILD_DIR] [VECES] [CARTERO]
#
# CARTERO defaults to BUILD_DIR/bin/cartero; give another build's binary to
# measure an older version against the same server and msmtp.
# Prints min, average and max of wall time, CPU time and peak RSS per message
# (bench/medir), the connections per message of each client, and the
# wall-time and CPU ratios of the averages (cartero / msmtp).
set -euo pipefail

construccion=${1:-build}
veces=${2:-50}
bin=$(cd "$construccion/bin" && pwd)
cartero=${3:-$bin/cartero}
fuente=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$bin/medir" ] || { echo "falta $bin/medir (¿-DCARTERO_BENCH=ON?)" >&2; exit 1; }
command -v msmtp >/dev/null || { echo "falta msmtp (instalar-dependencias.sh --bench)" >&2; exit 1; }

source "$fuente/bench/servidor_banco.sh"

media() { awk -v que="$2" '$1 == que { for (i = 1; i <= NF; i++) if ($i == "media") print $(i + 1) }' "$1"; }

unset DISPLAY WAYLAND_DISPLAY
export CARTERO_PERFIL="$temporal/perfil.conf" CARTERO_AVISOS=consola
antes=$(conexiones)
"$bin/medir" "$veces" "cartero (STARTTLS + AUTH)" -- "$cartero" "$temporal/mensaje.txt;abcd@" \
  | tee "$temporal/cartero.txt"
despues=$(conexiones)
cartero_conexiones=$((despues - antes))

MEDIR_ENTRADA="$temporal/mensaje.eml" "$bin/medir" "$veces" "msmtp (STARTTLS + AUTH)" -- \
  msmtp --host=127.0.0.1 "--port=$puerto" --tls=on --tls-starttls=on \
  "--tls-trust-file=$temporal/cert.pem" --auth=plain "--user=$usuario" \
  "--passwordeval=printf '%s\n' '$clave'" --from=banco@example.org ana@example.org \
  | tee "$temporal/msmtp.txt"
msmtp_conexiones=$(($(conexiones) - despues))

recibidos=$(ls "$temporal/mensajes" | grep -c '\.eml$' || true)
echo
echo "Mensajes recibidos por el servidor: $recibidos (se esperan $((2 * veces)))"
awk -v c="$cartero_conexiones" -v m="$msmtp_conexiones" -v n="$veces" \
  'BEGIN { printf "Conexiones por mensaje: cartero %.2f, msmtp %.2f\n", c / n, m / n }'
awk -v c="$(media "$temporal/cartero.txt" pared)" -v m="$(media "$temporal/msmtp.txt" pared)" \
  'BEGIN { if (m > 0) printf "Tiempo de pared cartero / msmtp (medias): %.2f\n", c / m }'
awk -v c="$(media "$temporal/cartero.txt" cpu)" -v m="$(media "$temporal/msmtp.txt" cpu)" \
  'BEGIN { if (m > 0) printf "CPU cartero / msmtp (medias): %.2f\n", c / m }'
