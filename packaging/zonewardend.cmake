# The update service's installation beside the program (src/zonewardend/): its systemd
# socket and service units, the sysusers.d entry for the group that reads its users and
# key files and the tmpfiles.d entry for their directory, its two man pages and the
# example settings file (the Debian package zonewarden-service: debian/).
set(ZONEWARDEN_SERVICE_SETTINGS_FILE "/etc/zonewarden/zonewardend.conf")
set(ZONEWARDEN_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING
    "Where the service's sysusers.d entry goes, relative to the installation prefix or absolute")
set(ZONEWARDEN_TMPFILES_DIR "lib/tmpfiles.d" CACHE STRING
    "Where the service's tmpfiles.d entry goes, relative to the installation prefix or absolute")

configure_file(${CMAKE_CURRENT_LIST_DIR}/zonewardend.service.in zonewardend.service @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zonewardend.socket.in zonewardend.socket @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zonewardend-https.socket.in zonewardend-https.socket
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zonewardend.8.in zonewardend.8 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zonewardend.conf.5.in zonewardend.conf.5 @ONLY)

# Compressed as the client's man page is, with no name or time in the header.
foreach(page zonewardend.8 zonewardend.conf.5)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/${page} > ${page}.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page} VERBATIM)
endforeach()
add_custom_target(service_docs ALL DEPENDS zonewardend.8.gz zonewardend.conf.5.gz)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zonewardend.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zonewardend.conf.5.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zonewardend.socket
              ${CMAKE_CURRENT_BINARY_DIR}/zonewardend-https.socket
              ${CMAKE_CURRENT_BINARY_DIR}/zonewardend.service
        DESTINATION ${ZONEWARDEN_SYSTEMD_UNIT_DIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zonewardend.sysusers DESTINATION ${ZONEWARDEN_SYSUSERS_DIR}
        RENAME zonewardend.conf)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zonewardend.tmpfiles DESTINATION ${ZONEWARDEN_TMPFILES_DIR}
        RENAME zonewardend.conf)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zonewardend.conf.example
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zonewarden-service/examples)
