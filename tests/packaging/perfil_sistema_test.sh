#!/usr/bin/env bash
# The system profile that the package installs as /etc/cartero/perfil.conf is
# read by every user who has none of their own: it must load, set no access
# marker, and leave defaults that deliver into the user's outbox.
#   perfil_sistema_test.sh CARTERO PERFIL
set -euo pipefail
cartero=$1
temporal=$(mktemp -d)
trap 'rm -rf "$temporal"' EXIT
# A copy with the modes the package gives it, whatever the checkout's umask.
install -m 0644 "$2" "$temporal/perfil.conf"
printf 'DESTINATARIO=ana@example.org\r\nASUNTO=Prueba\r\nMENSAJE=Hola\r\n' >"$temporal/mensaje.txt"
entorno=(env -i PATH=/usr/bin:/bin HOME="$temporal" XDG_DATA_HOME="$temporal/datos"
         XDG_CONFIG_HOME="$temporal/config" CARTERO_PERFIL="$temporal/perfil.conf"
         CARTERO_AVISOS=consola LANG=C.UTF-8)
# A sanitizer build keeps the options it was started with.
for variable in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!variable:-}" ]; then entorno+=("$variable=${!variable}"); fi
done
fallos=0

estado=0
salida=$("${entorno[@]}" "$cartero" "$temporal/mensaje.txt;abcd@" 2>&1) || estado=$?
esperada="Cartero: No se ha configurado la marca de acceso: falta «marca» en el perfil o la variable CARTERO_MARCA"
if [ "$estado" -ne 78 ] || [ "$salida" != "$esperada" ]; then
  echo "sin marca: estado $estado y salida «$salida»; se esperaba 78 y «$esperada»"
  fallos=$((fallos + 1))
fi

estado=0
salida=$("${entorno[@]}" CARTERO_MARCA=';abcd@' "$cartero" "$temporal/mensaje.txt;abcd@" 2>&1) ||
  estado=$?
entregados=$({ find "$temporal/datos/cartero/salida/new" -type f 2>/dev/null || true; } | wc -l)
if [ "$estado" -ne 0 ] || [ -n "$salida" ] || [ "$entregados" -ne 1 ]; then
  echo "con CARTERO_MARCA: estado $estado, $entregados mensajes en el buzón, salida: $salida"
  fallos=$((fallos + 1))
fi

echo "$((2 - fallos)) passed, $fallos failed"
[ "$fallos" -eq 0 ]
