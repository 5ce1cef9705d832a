#!/usr/bin/env bash
# The mail component against its peers, in one run on one machine:
#
#   1. one message with a 200 MiB attachment composed and delivered to the
#      Maildir outbox and to a discarding SMTP server on 127.0.0.1, by cartero
#      (bench/enviar_correo), by s-nail, and by msmtp fed the message cartero
#      composed; beside the floor: base64 of the file and one sendfile() of
#      the finished message (bench/enviar_sendfile);
#   2. peak memory with a 1 MiB and a 1 GiB attachment;
#   3. a message without attachment, cartero against s-nail.
#
# Wall time, CPU time (user + system) and peak RSS of each whole process, as
# min, average and max over VECES runs (bench/medir).
#
#   bench/correo.sh [BUILD_DIR] [VECES]
#
# BUILD_DIR must be configured with -DCARTERO_BENCH=ON and built; s-nail and
# msmtp come from scripts/instalar-dependencias.sh --bench.
set -euo pipefail

construccion=${1:-build}
veces=${2:-3}
bin=$(cd "$construccion/bin" && pwd)
for programa in medir enviar_correo enviar_sendfile servidor_descarte; do
  [ -x "$bin/$programa" ] || { echo "falta $bin/$programa (¿-DCARTERO_BENCH=ON?)" >&2; exit 1; }
done
for programa in s-nail msmtp base64; do
  command -v "$programa" >/dev/null || { echo "falta $programa (instalar-dependencias.sh --bench)" >&2; exit 1; }
done

# shellcheck source=bench/temporal.sh
source "$(dirname "$0")/temporal.sh"

# The discarding server ends when its standard input closes.
coproc DESCARTE { "$bin/servidor_descarte"; }
servidor=$DESCARTE_PID
entrada=${DESCARTE[1]}
read -r _ puerto <&"${DESCARTE[0]}"
smtp="smtp://127.0.0.1:$puerto"

echo "Adjunto de 200 MiB (aleatorio)..."
head -c $((200 * 1024 * 1024)) /dev/urandom > "$temporal/adjunto.bin"
printf 'Mensaje de prueba del banco de pruebas.\n' > "$temporal/cuerpo.txt"

medir() { "$bin/medir" "$veces" "$@"; }
# -:/ loads no resource file; sendwait waits for the SMTP dialogue to end.
snail=(s-nail -:/ -S v15-compat=yes -S "mta=$smtp" -S smtp-auth=none -S sendwait -S ttycharset=utf-8
       -r banco@example.org -s "Banco de pruebas")

echo
echo "== 1. Un mensaje con un adjunto de 200 MiB =="
medir "cartero -> Maildir" -- "$bin/enviar_correo" "maildir:$temporal/salida" \
  destino@example.org "$temporal/adjunto.bin"
mensaje=$(ls "$temporal/salida/new/"* | head -1)
echo "  (mensaje compuesto: $(stat -c %s "$mensaje") bytes)"
medir "cartero -> SMTP" -- "$bin/enviar_correo" "$smtp" destino@example.org "$temporal/adjunto.bin"
MEDIR_ENTRADA="$temporal/cuerpo.txt" medir "s-nail -> SMTP" -- \
  "${snail[@]}" -a "$temporal/adjunto.bin" destino@example.org
MEDIR_ENTRADA="$mensaje" medir "msmtp (mensaje ya compuesto) -> SMTP" -- \
  msmtp --host=127.0.0.1 "--port=$puerto" --auth=off --tls=off --from=banco@example.org \
  destino@example.org
MEDIR_ENTRADA="$temporal/adjunto.bin" medir "base64 del adjunto (a /dev/null)" -- \
  bash -c 'exec base64 > /dev/null'
# The outbox keeps LF; the floor sends the message as the wire wants it.
sed 's/$/\r/' "$mensaje" > "$temporal/mensaje.crlf"
medir "sendfile() del mensaje -> SMTP" -- "$bin/enviar_sendfile" "$puerto" "$temporal/mensaje.crlf"
rm -f "$temporal/mensaje.crlf"
rm -rf "$temporal/salida"

echo
echo "== 2. Memoria: adjunto de 1 MiB frente a 1 GiB =="
head -c $((1024 * 1024)) /dev/urandom > "$temporal/1M.bin"
truncate -s 1G "$temporal/1G.bin"
for destino in "maildir:$temporal/salida" "$smtp"; do
  "$bin/medir" 1 "cartero 1 MiB -> $destino" -- "$bin/enviar_correo" "$destino" destino@example.org "$temporal/1M.bin"
  "$bin/medir" 1 "cartero 1 GiB -> $destino" -- "$bin/enviar_correo" "$destino" destino@example.org "$temporal/1G.bin"
  rm -rf "$temporal/salida"
done

echo
echo "== 3. Un mensaje sin adjunto =="
medir "cartero -> SMTP, sin adjunto" -- "$bin/enviar_correo" "$smtp" destino@example.org
MEDIR_ENTRADA="$temporal/cuerpo.txt" medir "s-nail -> SMTP, sin adjunto" -- \
  "${snail[@]}" destino@example.org
