#!/usr/bin/env bash
# Builds the Debian packages and checks them. A Release build with Debian's
# compiler flags and the /usr prefix in build-paquetes/, `cpack -G DEB`, then:
# what each package holds and depends on (dpkg-deb --info/--contents) and
# lintian, which must report no error. The packages stay in build-paquetes/.
#
#   --instalar  also installs both packages with apt-get, tries what they
#               installed, and purges them again, also when a check fails
#               (root only; refuses when cartero is already installed).
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$(pwd)

instalar=no
for opcion in "$@"; do
  case "$opcion" in
    --instalar) instalar=si ;;
    *) echo "paquetes.sh: opción desconocida: $opcion" >&2; exit 64 ;;
  esac
done

bash scripts/instalar-dependencias.sh --paquetes

directorio=build-paquetes
inicio=$(date +%s)

# Debian's flags: optimisation level, hardening and the fortified libc calls.
# CMake reads no CPPFLAGS, so they go in with the compiler flags; the Release
# type only adds NDEBUG.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
banderas_cxx="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
banderas_ld=$(dpkg-buildflags --get LDFLAGS)
lanzador=()
command -v ccache >/dev/null && lanzador=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$directorio" -G Ninja -DCARTERO_TESTS=OFF "${lanzador[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$banderas_cxx" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$banderas_ld" -DCMAKE_SHARED_LINKER_FLAGS="$banderas_ld" \
  -DCMAKE_MODULE_LINKER_FLAGS="$banderas_ld" >/dev/null
cmake --build "$directorio" -j "$(nproc)"
construido=$(date +%s)

rm -f "$directorio"/*.deb
(cd "$directorio" && cpack -G DEB >/dev/null)
version=$(dpkg-deb --field "$directorio"/cartero_*.deb Version)
arquitectura=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
correo="$directorio/cartero_${version}_${arquitectura}.deb"
ventanas="$directorio/cartero-ventanas_${version}_${arquitectura}.deb"

fallos=0
fallo() {
  echo "FALLO: $*" >&2
  fallos=$((fallos + 1))
}
# tiene PAQUETE RUTA MODO: the package holds RUTA (no leading "./"), owned by
# root, with MODO as dpkg-deb prints it (-rwxr-xr-x...).
tiene() {
  local linea
  linea=$(dpkg-deb --contents "$1" | awk -v r="./$2" '$6 == r')
  if [ -z "$linea" ]; then
    fallo "$(basename "$1") no contiene /$2"
  elif [ "$(awk '{print $1 " " $2}' <<<"$linea")" != "$3 root/root" ]; then
    fallo "$(basename "$1"): /$2 tiene $(awk '{print $1 " " $2}' <<<"$linea"), no $3 root/root"
  fi
}
campo() { dpkg-deb --field "$1" "$2"; }
# Whether this build installs a file of that name (its install scripts say
# so; a stale file left in the build folder does not count).
instala() { grep -rqsF --include=cmake_install.cmake "$1\"" "$directorio"; }

# cartero: the mailer and everything that runs without a display.
[ "$(campo "$correo" Section)" = mail ] || fallo "cartero no está en la sección mail"
[ "$(campo "$correo" Priority)" = optional ] || fallo "la prioridad de cartero no es optional"
dependencias=$(campo "$correo" Depends)
for biblioteca in libc6 libgmime-3.0-0 libssl3; do
  grep -qE "(^|, )$biblioteca( |,|$)" <<<"$dependencias" ||
    fallo "cartero no depende de $biblioteca (¿calculó dpkg-shlibdeps sus dependencias?)"
done
graficas=$(tr ',' '\n' <<<"$dependencias" | sed 's/^ *//' |
  grep -E 'libqt6(gui|widgets|opengl|dbus)|libx11|libxcb|libgl1|libegl|libopengl|libwayland|libfontconfig' || true)
[ -z "$graficas" ] || fallo "cartero depende de la interfaz gráfica: $(paste -sd ' ' <<<"$graficas")"
for programa in cartero cartero-limpiar; do
  tiene "$correo" "usr/bin/$programa" -rwxr-xr-x
done
for pagina in man1/cartero.1 man1/cartero-limpiar.1 man1/cartero-cola.1 man5/cartero-perfil.5; do
  tiene "$correo" "usr/share/man/$pagina.gz" -rw-r--r--
  tiene "$correo" "usr/share/man/es/$pagina.gz" -rw-r--r--
done
tiene "$correo" "usr/lib/$multiarch/cartero/cartero-smtp.so" -rw-r--r--
tiene "$correo" etc/cartero/perfil.conf -rw-r--r--
for ejemplo in mensaje-utf8.txt mensaje-windows-1252.txt perfil-maildir.conf perfil-smtp.conf \
               perfil-smtps.conf perfil-sendmail.conf adjuntos/informe.txt; do
  tiene "$correo" "usr/share/doc/cartero/examples/$ejemplo" -rw-r--r--
done
[ "$(dpkg-deb --ctrl-tarfile "$correo" | tar -xOf - ./conffiles)" = /etc/cartero/perfil.conf ] ||
  fallo "/etc/cartero/perfil.conf no es el conffile de cartero"
activas=$(dpkg-deb --fsys-tarfile "$correo" | tar -xOf - ./etc/cartero/perfil.conf |
  grep -vE '^[[:space:]]*(#|$)' || true)
[ -z "$activas" ] || fallo "el perfil del sistema tiene líneas sin comentar: $activas"
if instala /cartero-cola; then
  tiene "$correo" usr/bin/cartero-cola -rwxr-xr-x
  for unidad in cartero-cola.service cartero-cola.timer; do
    tiene "$correo" "usr/lib/systemd/user/$unidad" -rw-r--r--
  done
else
  echo "Nota: esta construcción no tiene cartero-cola; no se busca en el paquete." >&2
fi

# cartero-ventanas: the window face, on the mailer of the very same version.
[ "$(campo "$ventanas" Section)" = mail ] || fallo "cartero-ventanas no está en la sección mail"
grep -qE "(^|, )cartero \(= $version\)" <<<"$(campo "$ventanas" Depends)" ||
  fallo "cartero-ventanas no depende de cartero (= $version)"
tiene "$ventanas" usr/share/applications/cartero-limpiar.desktop -rw-r--r--
if instala /cartero-ventanas.so; then
  tiene "$ventanas" "usr/lib/$multiarch/cartero/cartero-ventanas.so" -rw-r--r--
else
  echo "Nota: esta construcción no tiene el módulo cartero-ventanas.so; no se busca en el paquete." >&2
fi

for paquete in "$correo" "$ventanas"; do
  nombre=$(campo "$paquete" Package)
  tiene "$paquete" "usr/share/doc/$nombre/copyright" -rw-r--r--
  tiene "$paquete" "usr/share/doc/$nombre/changelog.Debian.gz" -rw-r--r--
done

# Errors fail the check; warnings and informational tags are printed.
estado=0
informe=$(lintian --fail-on error --display-info "$correo" "$ventanas" 2>&1) || estado=$?
grep -v '^running with root privileges' <<<"$informe" || true
[ "$estado" -eq 0 ] || fallo "lintian informa de errores"
comprobado=$(date +%s)

if [ "$instalar" = si ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "paquetes.sh: --instalar necesita root" >&2
    exit 64
  fi
  if dpkg-query -W -f='${Status}' cartero 2>/dev/null | grep -q ' installed$'; then
    echo "paquetes.sh: cartero ya está instalado; no se toca" >&2
    exit 1
  fi
  temporal=$(mktemp -d)
  purgar() {
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq cartero cartero-ventanas >/dev/null 2>&1 || true
    rm -rf "$temporal"
  }
  trap purgar EXIT
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$raiz/$correo" "$raiz/$ventanas" >/dev/null
  # A user with nothing of their own: the system profile and the default outbox.
  entorno=(env -i PATH=/usr/bin:/bin HOME="$temporal" LANG=C.UTF-8 CARTERO_AVISOS=consola)
  estado=0
  salida=$("${entorno[@]}" cartero "examples/mensaje-utf8.txt;abcd@" 2>&1) || estado=$?
  if [ "$estado" -ne 78 ] || ! grep -q 'No se ha configurado la marca de acceso' <<<"$salida"; then
    fallo "sin marca, cartero debía terminar con 78 y decirlo; terminó con $estado: $salida"
  fi
  estado=0
  "${entorno[@]}" CARTERO_MARCA=';abcd@' cartero "examples/mensaje-utf8.txt;abcd@" || estado=$?
  entregados=$({ find "$temporal/.local/share/cartero/salida/new" -type f 2>/dev/null || true; } | wc -l)
  if [ "$estado" -ne 0 ] || [ "$entregados" -ne 1 ]; then
    fallo "cartero instalado: estado $estado y $entregados mensajes en el buzón de salida"
  fi
  # The installed examples, as the README says to run them.
  for mensaje in mensaje-utf8.txt mensaje-windows-1252.txt; do
    estado=0
    (cd /usr/share/doc/cartero && "${entorno[@]}" CARTERO_PERFIL=examples/perfil-maildir.conf \
      cartero "examples/$mensaje;abcd@") || estado=$?
    [ "$estado" -eq 0 ] || fallo "el ejemplo instalado $mensaje terminó con el estado $estado"
  done
  for programa in cartero cartero-cola cartero-limpiar; do
    dicho=$("${entorno[@]}" "$programa" --version) || fallo "$programa --version falló"
    grep -qE "^$programa [0-9]" <<<"$dicho" || fallo "$programa --version dijo: $dicho"
  done
  printf 'a,b,c,ana@example.org,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s\r\n' >"$temporal/export.csv"
  printf 'ana@example.org\r\nluis@example.org\r\n' >"$temporal/lista.mml"
  resumen=$(cd "$temporal" && "${entorno[@]}" cartero-limpiar --lote export.csv lista.mml 2>/dev/null) ||
    fallo "cartero-limpiar --lote instalado falló"
  [ "$resumen" = "Direcciones leídas: 2, conservadas: 1, removidas: 1" ] ||
    fallo "cartero-limpiar --lote instalado resumió: $resumen"
  for pagina in cartero cartero-limpiar cartero-cola cartero-perfil; do
    man -L es -w "$pagina" | grep -q "^/usr/share/man/es/" ||
      fallo "man no encuentra la página en español de $pagina"
    man -L C -w "$pagina" | grep -q "^/usr/share/man/man" ||
      fallo "man no encuentra la página de $pagina en la ruta predeterminada"
  done
  dpkg-query -W -f='${Conffiles}' cartero | grep -q '/etc/cartero/perfil.conf' ||
    fallo "dpkg no registra /etc/cartero/perfil.conf como conffile"
  if [ -x /usr/bin/cartero-cola ]; then
    "${entorno[@]}" cartero-cola listar >/dev/null || fallo "cartero-cola listar instalado falló"
  fi
  purgar
  trap - EXIT
  if dpkg-query -W -f='${Status}\n' cartero cartero-ventanas 2>/dev/null | grep -q ' installed$'; then
    fallo "los paquetes siguen instalados tras la purga"
  fi
  [ ! -e /etc/cartero ] || fallo "la purga dejó /etc/cartero"
fi
final=$(date +%s)

echo "Paquetes: $correo $ventanas"
echo "Tiempos: construcción $((construido - inicio)) s, paquetes y comprobación $((comprobado - construido)) s, total $((final - inicio)) s"
if [ "$fallos" -gt 0 ]; then
  echo "paquetes.sh: $fallos comprobaciones fallidas" >&2
  exit 1
fi
echo "paquetes.sh: todo en orden"
