#!/usr/bin/env bash
# Lints the man pages given as arguments (doc/man/* when none): mandoc -Tlint,
# groff -ww and man-db's own warnings (what lintian runs) must print nothing.
# Then checks that every key of the profile's list (common/claves_perfil.cc)
# is described in cartero-perfil(5) by an item of the form "clave = ...", and
# that every key the sources read, through `Valor(perfil, "clave")` or
# `Valor(QStringLiteral("clave"))`, is in that list.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
paginas=("$@")
[ ${#paginas[@]} -eq 0 ] && paginas=("$raiz"/doc/man/*.[1-9])

for herramienta in mandoc groff man; do
  if ! command -v "$herramienta" >/dev/null; then
    echo "revisar-manuales.sh: falta $herramienta (bash scripts/instalar-dependencias.sh)" >&2
    exit 2
  fi
done

fallos=0
informar() {  # informar HERRAMIENTA PÁGINA SALIDA
  if [ -n "$3" ]; then
    echo "== $1 en $(basename "$2"):"
    echo "$3"
    fallos=$((fallos + 1))
  fi
}
for pagina in "${paginas[@]}"; do
  informar "mandoc -Tlint" "$pagina" "$(mandoc -Tlint "$pagina" 2>&1 || true)"
  informar "groff -ww" "$pagina" "$(groff -ww -z -k -man "$pagina" 2>&1 || true)"
  informar "man --warnings" "$pagina" "$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$pagina" 2>&1 >/dev/null || true)"
done

perfil=""
for pagina in "${paginas[@]}"; do
  [ "$(basename "$pagina")" = cartero-perfil.5 ] && perfil="$pagina"
done
if [ -n "$perfil" ]; then
  # The one list of the keys a profile may hold (ClavesPerfil).
  claves=$(sed -n '/kClavesPerfil = {/,/};/p' "$raiz/common/claves_perfil.cc" |
           grep -oE '"[a-z_]+"' | tr -d '"' | sort -u)
  if [ -z "$claves" ]; then
    echo "== no se encontró la lista de claves del perfil en common/claves_perfil.cc"
    fallos=$((fallos + 1))
  fi
  leidas=$(find "$raiz" \( -name 'build*' -o -name tests -o -name bench -o -name fuzz \
             -o -name '.*' \) -prune -o \( -name '*.cc' -o -name '*.h' \) -print0 |
           xargs -0 grep -ohE 'Valor\((perfil, *)?(QStringLiteral\()?"[a-z_]+"' |
           grep -oE '"[a-z_]+"' | tr -d '"' | sort -u)
  for clave in $leidas; do
    if ! grep -qx "$clave" <<<"$claves"; then
      echo "== la clave «$clave» se lee del perfil pero no está en la lista de common/claves_perfil.cc"
      fallos=$((fallos + 1))
    fi
  done
  for clave in $claves; do
    if ! grep -qE "^\.B[IR]? \"?$clave = " "$perfil"; then
      echo "== cartero-perfil.5 no describe la clave «$clave» del perfil"
      fallos=$((fallos + 1))
    fi
  done
fi

if [ "$fallos" -gt 0 ]; then
  echo "revisar-manuales.sh: $fallos problemas" >&2
  exit 1
fi
echo "revisar-manuales.sh: ${#paginas[@]} páginas sin avisos${perfil:+; claves del perfil: $(paste -sd , <<<"$claves")}"
