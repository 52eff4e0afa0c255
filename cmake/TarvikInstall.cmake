# What `cmake --install` puts in place, and the Debian package made from it with `cpack -G DEB`.
include(GNUInstallDirs)

set(TARVIK_PACKAGING ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(TARVIK_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

# Man pages and the changelog go in gzipped with no name or time in the header (gzip -9n), as
# Debian installs them; made by the build, so that an install needs no tool of its own.
set(tarvik_gzipped)
foreach(doc Tarvik.1 tarvik-cli.1 changelog)
  add_custom_command(
    OUTPUT ${TARVIK_PACKAGING_OUT}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${TARVIK_PACKAGING}/${doc} ${TARVIK_PACKAGING_OUT}/${doc}
    COMMAND gzip -9nf ${TARVIK_PACKAGING_OUT}/${doc}
    DEPENDS ${TARVIK_PACKAGING}/${doc}
    VERBATIM)
  list(APPEND tarvik_gzipped ${TARVIK_PACKAGING_OUT}/${doc}.gz)
endforeach()
add_custom_target(tarvik_docs ALL DEPENDS ${tarvik_gzipped})

# Its presence tells the programs they are installed (settings in the user's configuration
# folder, nothing written beside them): the path is InstalledMarker, relative to the bin folder.
file(CONFIGURE OUTPUT ${TARVIK_PACKAGING_OUT}/installed
     CONTENT "Installed with its programs in ${CMAKE_INSTALL_BINDIR}/; they keep their settings in the user's configuration folder.\n")

install(TARGETS Tarvik tarvik-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install also loses the sections Debian strips (as dh_strip does).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program Tarvik tarvik-cli)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(FILES ${TARVIK_PACKAGING_OUT}/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvik)
install(FILES ${TARVIK_PACKAGING}/tarvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TARVIK_PACKAGING}/tarvik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${TARVIK_PACKAGING}/tarvik-128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME tarvik.png)
install(FILES ${TARVIK_PACKAGING}/copyright ${TARVIK_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvik)
install(FILES ${TARVIK_PACKAGING_OUT}/Tarvik.1.gz ${TARVIK_PACKAGING_OUT}/tarvik-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut an image into a grid of parts and stick them back")
# Lines of at most 80 characters: the Debian tools show them as they are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Tarvik cuts a JPEG, BMP, PNG, TIFF or WebP image into a grid of part files,"
       "each part reaching a set number of pixels into its neighbours, and writes a"
       "cut log beside them. From such a log it sticks the parts back into one"
       "image; JPEGs can be cut and stuck without loss."
       ""
       "The window program Tarvik has a Russian interface; tarvik-cli does the same"
       "from a shell.")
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
