# Run by cpack on the staged files of each package, before it packs them:
# removes the sections that Debian's dh_strip removes (the compiler's .comment
# and .note), which `strip` alone leaves behind.
find_program(STRIP_DEBIAN NAMES strip REQUIRED)
file(GLOB_RECURSE archivos LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(archivo IN LISTS archivos)
  if(IS_SYMLINK "${archivo}")
    continue()
  endif()
  file(READ "${archivo}" cabecera LIMIT 4 HEX)
  if(cabecera STREQUAL "7f454c46")
    execute_process(
      COMMAND ${STRIP_DEBIAN} --remove-section=.comment --remove-section=.note --strip-unneeded
              "${archivo}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
