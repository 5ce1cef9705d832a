#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing cartero needs.
# Safe to run again: apt-get skips what is already present, and nothing is fetched
# when every package is installed.
set -euo pipefail

paquetes=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev libgl-dev
  libgmime-3.0-dev libglib2.0-dev
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-aiosmtpd openssl
  clang clang-format-14 git
  fonts-dejavu-extra
  mandoc groff-base man-db
)

# --bench: also the tools the benchmarks compare against, and perf to profile.
# --captura: also what a screenshot of a window without a real display needs.
# --paquetes: also what making and checking the Debian packages needs.
for opcion in "$@"; do
  case "$opcion" in
    --bench) paquetes+=(gawk s-nail msmtp linux-perf) ;;
    --captura) paquetes+=(xvfb x11-apps imagemagick) ;;
    --paquetes) paquetes+=(dpkg-dev file lintian) ;;
    *) echo "instalar-dependencias.sh: opción desconocida: $opcion" >&2; exit 64 ;;
  esac
done

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltan+=("$p")
  fi
done
[ ${#faltan[@]} -eq 0 ] && exit 0

sudo_=""
[ "$(id -u)" -ne 0 ] && sudo_="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_ apt-get update -qq
$sudo_ apt-get install -y -qq --no-install-recommends "${faltan[@]}"
