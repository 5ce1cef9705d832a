# Sourced by the benchmarks that start a server: a temporary folder in
# `temporal`, and on exit the server whose pid is in `servidor` ended (by
# closing its standard input, `entrada`) and the folder removed.
temporal=$(mktemp -d)
servidor=""
limpiar() {
  [ -n "$servidor" ] && exec {entrada}>&- 2>/dev/null || true
  [ -n "$servidor" ] && wait "$servidor" 2>/dev/null || true
  rm -rf "$temporal"
}
trap limpiar EXIT
