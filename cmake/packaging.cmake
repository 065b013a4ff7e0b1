# What an installed Moradune is made of, and the Debian package CPack builds from it
# (`make package`). Components: program, server, emoji (the packed pictures), desktop (entries,
# icons, metadata); the user-folder release takes program, emoji and desktop.

include(GNUInstallDirs)

set(PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
set(MORADUNE_ICON_SIZES 16 22 24 32 48 64 128 256 512)

find_program(RSVG_CONVERT rsvg-convert)
find_program(GZIP gzip REQUIRED)

# The metadata names the version being built; its date follows SOURCE_DATE_EPOCH when set.
string(TIMESTAMP MORADUNE_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${PACKAGING_DIR}/com.moradune.app.metainfo.xml ${PACKAGING_OUT}/com.moradune.app.metainfo.xml @ONLY)

set(icon_pngs)
set(MORADUNE_HAS_ICON_PNGS FALSE)
if(RSVG_CONVERT)
  set(MORADUNE_HAS_ICON_PNGS TRUE)
  foreach(size IN LISTS MORADUNE_ICON_SIZES)
    set(png ${PACKAGING_OUT}/icons/${size}x${size}/com.moradune.app.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGING_OUT}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PACKAGING_DIR}/icons/com.moradune.app.svg
      DEPENDS ${PACKAGING_DIR}/icons/com.moradune.app.svg
      VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
  endforeach()
else()
  message(WARNING "rsvg-convert is missing (librsvg2-bin; scripts/bootstrap installs it): "
                  "the sized icons are not rendered and the package cannot be built")
endif()

set(MAN_PAGE ${PACKAGING_OUT}/moradune-server.1.gz)
add_custom_command(
  OUTPUT ${MAN_PAGE}
  COMMAND ${GZIP} -9n -c ${PACKAGING_DIR}/moradune-server.1 > ${MAN_PAGE}
  DEPENDS ${PACKAGING_DIR}/moradune-server.1)

add_custom_target(moradune_desktop_files ALL DEPENDS ${icon_pngs} ${MAN_PAGE})

install(TARGETS moradune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(TARGETS moradune-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
# The packed emoji pictures are installed by server/ (component emoji), where the store is made.
if(TARGET moradune_icon_store)
  set(MORADUNE_HAS_ICON_STORE TRUE)
else()
  set(MORADUNE_HAS_ICON_STORE FALSE)
endif()
install(FILES ${PACKAGING_DIR}/com.moradune.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
# Autostart is each user's choice: the entry waits here to be copied, not in /etc/xdg/autostart.
install(FILES ${PACKAGING_DIR}/com.moradune.app-autostart.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/moradune/autostart
        RENAME com.moradune.app.desktop COMPONENT desktop)
install(FILES ${PACKAGING_DIR}/icons/com.moradune.app.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT desktop)
install(FILES ${PACKAGING_OUT}/com.moradune.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moradune)
set(CPACK_PACKAGE_VENDOR Moradune)
set(CPACK_PACKAGE_VERSION ${MORADUNE_VERSION})
set(CPACK_PACKAGE_CONTACT "Moradune <support@moradune.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop planner that decides when each task is done")
set(CPACK_PACKAGE_DESCRIPTION
    "Moradune captures tasks in one line of free text from a panel that a global shortcut\n"
    "opens over any application, lays them out on a week calendar beside time blocks and\n"
    "Google Calendar events, carries unfinished tasks over and reminds before they start.\n"
    "The package holds the desktop program with its embedded backend and the\n"
    "moradune-server daemon for a shared backend.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://moradune.app)
# The libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The zone database expands recurring tasks. The single instance and the notifications want
# the desktop's session bus, and the interface is Japanese.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-dbus-session-bus | dbus-session-bus, fonts-noto-cjk")
configure_file(${PACKAGING_DIR}/cpack_checks.cmake.in ${PACKAGING_OUT}/cpack_checks.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PACKAGING_OUT}/cpack_checks.cmake)
include(CPack)
