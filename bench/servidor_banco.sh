# Sourced by the SMTP benchmarks (sesion.sh, diferido.sh), with `fuente` set
# to the source tree: starts the test server (tests/support/servidor_smtp.py)
# in STARTTLS + AUTH mode on a free loopback port, in a temporary folder
# that is removed on exit, and writes there the profile for it
# (perfil.conf), a definition file for cartero (mensaje.txt) and the same
# message ready for msmtp (mensaje.eml). Sets temporal, puerto, usuario,
# clave, and entrada and salida (the server's standard input and output: it
# ends when its input closes; see the script for its orders).

# shellcheck source=bench/temporal.sh
source "$fuente/bench/temporal.sh"

usuario=ana
clave=clave-del-banco
mkdir -p "$temporal/mensajes"
# The server ends when its standard input closes.
coproc SERVIDOR { /usr/bin/python3 "$fuente/tests/support/servidor_smtp.py" --modo autenticacion \
  --directorio "$temporal/mensajes" --certificados "$temporal" --usuario "$usuario" \
  --clave "$clave" --registro "$temporal/ordenes.log" 2>"$temporal/servidor.err"; }
servidor=$SERVIDOR_PID
entrada=${SERVIDOR[1]}
salida=${SERVIDOR[0]}
read -r _ puerto <&"$salida"

cat > "$temporal/perfil.conf" <<FIN
marca = ;abcd@
transporte = smtp://127.0.0.1:$puerto
remitente = banco@example.org
tls_ca = $temporal/cert.pem
usuario = $usuario
clave_comando = printf '%s\n' '$clave'
FIN
printf 'DESTINATARIO=ana@example.org\r\nASUNTO=Banco de pruebas\r\nMENSAJE=Una línea.\r\n' \
  > "$temporal/mensaje.txt"
# msmtp does not compose: it gets a ready message of the same size.
printf 'From: banco@example.org\r\nTo: ana@example.org\r\nSubject: Banco de pruebas\r\n\r\nUna línea.\r\n' \
  > "$temporal/mensaje.eml"

# The server's connections so far (its log has one line per connection).
conexiones() { grep -c '^CONEXION$' "$temporal/ordenes.log" 2>/dev/null || true; }
