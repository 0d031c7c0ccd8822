# Installs the service unit and the configuration file with the directories of the prefix given
# at install time (cmake --install --prefix), which may differ from the configured one. Run by
# `cmake --install` with QVUSB_DIST_DIR, QVUSB_STAGING_DIR, QVUSB_BINDIR and QVUSB_DATADIR set.
# file(INSTALL) puts DESTDIR in front of every destination.
set(prefix "${CMAKE_INSTALL_PREFIX}")
# As GNUInstallDirs has it: the system's own prefix keeps its configuration in /etc.
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()
set(QVUSBD_PATH "${prefix}/${QVUSB_BINDIR}/qvusbd")
set(QVUSBD_CONFIG "${sysconfdir}/qvusb/qvusb.conf")
set(QVUSBD_DATA_DIR "${prefix}/${QVUSB_DATADIR}/qvusb")

configure_file("${QVUSB_DIST_DIR}/qvusbd.service" "${QVUSB_STAGING_DIR}/qvusbd.service" @ONLY)
file(INSTALL "${QVUSB_STAGING_DIR}/qvusbd.service" DESTINATION "${prefix}/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# An administrator's configuration is never overwritten; a fresh install gets the commented one.
if(EXISTS "$ENV{DESTDIR}${QVUSBD_CONFIG}")
  message(STATUS "Keeping: $ENV{DESTDIR}${QVUSBD_CONFIG}")
else()
  file(INSTALL "${QVUSB_DIST_DIR}/qvusb.conf" DESTINATION "${sysconfdir}/qvusb"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
