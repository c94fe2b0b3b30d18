# What `cmake --install` puts on the system, and the Debian package that `cpack -G DEB`
# makes of it: the program, its desktop entry, AppStream metainfo, icons, manual page,
# licence, changelog and lintian overrides, and a postinst that gives the program the
# capability to bind port 80. The version is the project's, configured into the
# metainfo, the manual page and the changelog and taken over by CPack.
include(GNUInstallDirs)

set(VORNAPAX_APP_ID org.example.Vornapax)
set(VORNAPAX_RESOURCES ${PROJECT_SOURCE_DIR}/resources)
set(VORNAPAX_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(VORNAPAX_GENERATED ${PROJECT_BINARY_DIR}/packaging)

configure_file(${VORNAPAX_RESOURCES}/${VORNAPAX_APP_ID}.metainfo.xml.in
               ${VORNAPAX_GENERATED}/${VORNAPAX_APP_ID}.metainfo.xml @ONLY)
configure_file(${VORNAPAX_PACKAGING}/vornapax.1.in ${VORNAPAX_GENERATED}/vornapax.1 @ONLY)
configure_file(${VORNAPAX_PACKAGING}/changelog.in ${VORNAPAX_GENERATED}/changelog @ONLY)

# The manual page and the changelog are installed compressed, as Debian expects (-n: no
# time stamp inside).
find_program(VORNAPAX_GZIP gzip)
set(VORNAPAX_COMPRESSED)
foreach(file vornapax.1 changelog)
  if(VORNAPAX_GZIP)
    add_custom_command(
      OUTPUT ${VORNAPAX_GENERATED}/${file}.gz
      COMMAND ${VORNAPAX_GZIP} -9 -n -k -f ${VORNAPAX_GENERATED}/${file}
      DEPENDS ${VORNAPAX_GENERATED}/${file}
      COMMENT "Compressing ${file}"
      VERBATIM)
    list(APPEND VORNAPAX_COMPRESSED ${VORNAPAX_GENERATED}/${file}.gz)
  else()
    list(APPEND VORNAPAX_COMPRESSED ${VORNAPAX_GENERATED}/${file})
  endif()
endforeach()
add_custom_target(vornapax_docs ALL DEPENDS ${VORNAPAX_COMPRESSED})
list(GET VORNAPAX_COMPRESSED 0 VORNAPAX_MAN_PAGE)
list(GET VORNAPAX_COMPRESSED 1 VORNAPAX_CHANGELOG)

install(TARGETS vornapax RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cmake --install --strip, and the package) also drops what strip
# alone leaves and nothing reads, the compiler's notes in .comment and .note, as
# Debian's dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vornapax\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${VORNAPAX_RESOURCES}/${VORNAPAX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VORNAPAX_GENERATED}/${VORNAPAX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icon: its drawing, and the PNGs rendered from it (resources/icons/make-icons.sh).
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${VORNAPAX_RESOURCES}/icons/${VORNAPAX_APP_ID}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${VORNAPAX_APP_ID}.png)
endforeach()
install(FILES ${VORNAPAX_RESOURCES}/icons/${VORNAPAX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VORNAPAX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME copyright)
install(FILES ${VORNAPAX_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${VORNAPAX_PACKAGING}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vornapax)

# The Debian package: cpack -G DEB in the build folder writes vornapax_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornapax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Vornapax authors")
set(CPACK_PACKAGE_CONTACT "the Vornapax authors <vornapax@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCP/IP testing program")
set(CPACK_PACKAGE_HOMEPAGE_URL https://example.org/vornapax)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME vornapax)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the Vornapax authors <vornapax@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://example.org/vornapax)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # dpkg-shlibdeps (dpkg-dev) finds the libraries
# Beside the libraries: setcap, with which postinst lets every user bind port 80.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libcap2-bin)
# Qt's Wayland platform, so that the window runs natively on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VORNAPAX_PACKAGING}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)  # maintainer scripts 0755
# The summary above is the first line of the package description; this is the rest.
# Each line within 80 columns, as Debian asks of a package description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "This program helps testing TCP/IP server/client mode.
One window logs every connection, disconnection and incoming line of a TCP
listener on port 80, which answers the end of an HTTP request header with a
fixed reply or, in echo mode, sends the first line back. Typed commands send a
word to a host, test whether a host accepts connections, move the listener to
another port and switch echo mode.")
include(CPack)
