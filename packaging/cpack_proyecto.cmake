# Read by cpack for every package it makes.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR
    "Los paquetes Debian se hacen desde una construcción configurada con "
    "-DCMAKE_INSTALL_PREFIX=/usr (esta tiene ${CPACK_PACKAGING_INSTALL_PREFIX}); "
    "scripts/paquetes.sh la prepara.")
endif()
