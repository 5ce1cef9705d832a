# Writes the version header of the programs: the project's version, plus the
# commit when the sources are a git checkout. Run at every build (not only at
# configure time), so a new commit shows without configuring again; the
# header is rewritten only when the text changes, so nothing is rebuilt
# otherwise.
#   cmake -DFUENTES=<source dir> -DVERSION=<x.y.z> -DDESTINO=<header> -P version.cmake
set(texto "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${FUENTES}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${FUENTES}" rev-parse --short=12 HEAD
    OUTPUT_VARIABLE confirmacion
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE estado)
  if(estado EQUAL 0 AND NOT confirmacion STREQUAL "")
    set(texto "${VERSION}+git.${confirmacion}")
  endif()
endif()
set(contenido "#pragma once\n\n// Written by common/version.cmake at build time.\ninline constexpr char kVersionCartero[] = \"${texto}\";\n")
if(EXISTS "${DESTINO}")
  file(READ "${DESTINO}" anterior)
else()
  set(anterior "")
endif()
if(NOT anterior STREQUAL contenido)
  file(WRITE "${DESTINO}" "${contenido}")
endif()
