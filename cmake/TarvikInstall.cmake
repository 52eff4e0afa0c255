# What `cmake --install` puts in place, and the Debian package made from it with `cpack -G DEB`.
include(GNUInstallDirs)

set(TARVIK_PACKAGING ${CMAKE_CURRENT_LIST_DIR}/../packaging)

install(TARGETS Tarvik tarvik-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARVIK_PACKAGING}/tarvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TARVIK_PACKAGING}/tarvik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${TARVIK_PACKAGING}/tarvik-128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME tarvik.png)
install(FILES ${TARVIK_PACKAGING}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvik)
install(FILES ${TARVIK_PACKAGING}/Tarvik.1 ${TARVIK_PACKAGING}/tarvik-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut an image into a grid of parts and stick them back")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvik cuts a JPEG or BMP image into a grid of part files plus a cut log, and sticks the parts back into one image from such a log. The window program Tarvik has a Russian interface; tarvik-cli does the same from a shell.")
set(CPACK_PACKAGE_CONTACT "Tarvik developers <tarvik@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarvik developers <tarvik@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out the run-time libraries from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs in Russian.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
