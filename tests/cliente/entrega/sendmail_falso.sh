#!/bin/sh
# A stand-in for sendmail in cartero's tests. Writes its arguments, one per
# line, to $SENDMAIL_SALIDA/argumentos and its standard input to
# $SENDMAIL_SALIDA/mensaje. A recipient's local part chooses a misbehaviour:
# fallar (status 1 with a message), temporal (status 75), nolee (exits at once
# without reading), lento (never ends).
for a in "$@"; do
  case "$a" in
    fallar@*) echo "sendmail: destinatario rechazado" >&2; exit 1 ;;
    temporal@*) echo "sendmail: cola llena" >&2; exit 75 ;;
    nolee@*) exit 0 ;;
    lento@*) exec sleep 60 ;;
  esac
done
printf '%s\n' "$@" > "$SENDMAIL_SALIDA/argumentos"
cat > "$SENDMAIL_SALIDA/mensaje"
