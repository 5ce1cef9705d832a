#!/usr/bin/env bash
# The programs that run headless must map no window toolkit: the window face
# is a module loaded only when a display is used. Fails naming the library.
set -euo pipefail
fallo=0
for programa in "$@"; do
  graficas=$(ldd "$programa" | grep -E -o 'lib(Qt6(Gui|Widgets|OpenGL|XcbQpa|DBus)|X11|xcb|GL|EGL|wayland-client|fontconfig|freetype)[^ ]*' | sort -u || true)
  if [ -n "$graficas" ]; then
    echo "$(basename "$programa") enlaza bibliotecas gráficas:" $graficas
    fallo=1
  fi
done
exit "$fallo"
