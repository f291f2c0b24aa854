# Installation and packages.
#
#   cmake --install build --prefix DIR     DIR/lib/zumra-launcher/ (the launcher
#                                          folder), DIR/bin/zumra-launcher, the
#                                          .desktop file and the icon under DIR/share
#   cpack --config build/CPackConfig.cmake a .deb (prefix /usr) and a .tar.gz
#
# The launcher folder stays relocatable: the executable finds its page and its
# web-process extension beside itself through /proc/self/exe, which resolves
# the bin/ link.
include(GNUInstallDirs)

set(ZL_INSTALL_FOLDER lib/zumra-launcher CACHE STRING "the launcher folder, relative to the install prefix")

install(TARGETS zumra-launcher RUNTIME DESTINATION ${ZL_INSTALL_FOLDER})
install(TARGETS zumra-webext LIBRARY DESTINATION ${ZL_INSTALL_FOLDER})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/html/ DESTINATION ${ZL_INSTALL_FOLDER}/html
        PATTERN CMakeLists.txt EXCLUDE)

# A relative link, so the tree can move as a whole (tarball, staging).
file(RELATIVE_PATH zl_bin_to_folder /${CMAKE_INSTALL_BINDIR} /${ZL_INSTALL_FOLDER})
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zumra-launcher\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${link}\")
  file(CREATE_LINK \"${zl_bin_to_folder}/zumra-launcher\" \"\${link}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
  message(STATUS \"Installing: \${link}\")
")

install(FILES ${CMAKE_CURRENT_LIST_DIR}/install/zumra-launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/res/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME zumra-launcher.png)

set(CPACK_PACKAGE_NAME zumra-launcher)
set(CPACK_PACKAGE_VENDOR "Zumra")
set(CPACK_PACKAGE_CONTACT "Zumra launcher developers <launcher@zumra.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Login launcher of the Zumra online game, with an HTML page as its interface")
set(CPACK_PACKAGE_DESCRIPTION
    "One borderless window shaped by html/res/background.png, showing html/index.html in WebKitGTK; the page logs in, downloads updates and starts the game.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://zumra.invalid/launcher")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# What the executable and the extension link against (readelf -d), by package.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libglib2.0-0, libgtk-3-0, libgdk-pixbuf-2.0-0, libwebkit2gtk-4.1-0, libjavascriptcoregtk-4.1-0, libcurl4, zlib1g, libx11-6, libxext6")
# The trust store of https downloads and requests.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
include(CPack)
