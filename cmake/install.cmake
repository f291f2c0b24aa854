# Installation and packages, named by cmake/brand.cmake (NAME below is
# ZL_EXECUTABLE_NAME, zumra-launcher by default).
#
#   cmake --install build --prefix DIR     DIR/lib/NAME/ (the launcher folder,
#                                          its page in html/), DIR/bin/NAME, the
#                                          .desktop file and the icon under DIR/share
#   cpack --config build/CPackConfig.cmake a .deb (prefix /usr) and a .tar.gz
#
# The launcher folder stays relocatable: the executable finds its page and its
# web-process extension beside itself through /proc/self/exe, which resolves
# the bin/ link.
#
# The .deb does not own the page beside the executable, so that an operator
# may replace it: it carries the page in share/NAME/html and its maintainer
# scripts copy it into the launcher folder (cmake/install/deb/). The tarball
# holds the same tree as cmake --install.
include(GNUInstallDirs)

set(ZL_INSTALL_FOLDER lib/${ZL_EXECUTABLE_NAME} CACHE STRING "the launcher folder, relative to the install prefix")
if(IS_ABSOLUTE "${ZL_INSTALL_FOLDER}" OR ZL_INSTALL_FOLDER MATCHES "(^|/)\\.\\.?(/|$)")
  message(FATAL_ERROR "ZL_INSTALL_FOLDER must be a folder below the install prefix: ${ZL_INSTALL_FOLDER}")
endif()
set(zl_packaged_page ${CMAKE_INSTALL_DATADIR}/${ZL_EXECUTABLE_NAME}/html)

install(TARGETS zumra-launcher RUNTIME DESTINATION ${ZL_INSTALL_FOLDER})
install(TARGETS zumra-webext LIBRARY DESTINATION ${ZL_INSTALL_FOLDER})
install(FILES ${ZL_LAUNCHER_DIR}/share/mime/mime.cache DESTINATION ${ZL_INSTALL_FOLDER}/share/mime)
install(DIRECTORY ${ZL_PAGE_SOURCE}/ DESTINATION ${ZL_INSTALL_FOLDER}/html COMPONENT page)
install(DIRECTORY ${ZL_PAGE_SOURCE}/ DESTINATION ${zl_packaged_page} COMPONENT packaged_page EXCLUDE_FROM_ALL)
# The launcher settings defaults go like the page: beside the executable in a
# plain install, and shipped beside the packaged page in the .deb.
set(zl_packaged_config ${CMAKE_INSTALL_DATADIR}/${ZL_EXECUTABLE_NAME}/config.ini)
if(ZL_BRAND_LAUNCHER_CONFIG)
  install(FILES ${ZL_BRAND_LAUNCHER_CONFIG} DESTINATION ${ZL_INSTALL_FOLDER} RENAME config.ini COMPONENT page)
  install(FILES ${ZL_BRAND_LAUNCHER_CONFIG} DESTINATION ${CMAKE_INSTALL_DATADIR}/${ZL_EXECUTABLE_NAME}
          RENAME config.ini COMPONENT packaged_page EXCLUDE_FROM_ALL)
endif()

# A relative link, so the tree can move as a whole (tarball, staging).
file(RELATIVE_PATH zl_bin_to_folder /${CMAKE_INSTALL_BINDIR} /${ZL_INSTALL_FOLDER})
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${ZL_EXECUTABLE_NAME}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${link}\")
  file(CREATE_LINK \"${zl_bin_to_folder}/${ZL_EXECUTABLE_NAME}\" \"\${link}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
  message(STATUS \"Installing: \${link}\")
")

# Desktop entry values escape a backslash.
string(REPLACE "\\" "\\\\" zl_desktop_name "${ZL_BRAND_DESKTOP_NAME}")
# Exec: a field code starts with %, so a literal one is doubled.
set(zl_desktop_exec "${ZL_EXECUTABLE_NAME}")
if(NOT ZL_DESKTOP_ARGS STREQUAL "")
  string(REPLACE "\\" "\\\\" zl_desktop_args "${ZL_DESKTOP_ARGS}")
  string(REPLACE "%" "%%" zl_desktop_args "${zl_desktop_args}")
  string(APPEND zl_desktop_exec " ${zl_desktop_args}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/launcher.desktop.in
               ${CMAKE_BINARY_DIR}/install/${ZL_EXECUTABLE_NAME}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/${ZL_EXECUTABLE_NAME}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZL_BRAND_ICON}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${ZL_BRAND_ICON_SIZE}x${ZL_BRAND_ICON_SIZE}/apps
        RENAME ${ZL_EXECUTABLE_NAME}.png)

# The .deb's maintainer scripts, for its prefix /usr.
set(zl_deb_shipped /usr/${zl_packaged_page})
set(zl_deb_live /usr/${ZL_INSTALL_FOLDER}/html)
set(zl_deb_shipped_config /usr/${zl_packaged_config})
set(zl_deb_live_config /usr/${ZL_INSTALL_FOLDER}/config.ini)
set(zl_deb_state /var/lib/${ZL_BRAND_PACKAGE})
file(READ ${CMAKE_CURRENT_LIST_DIR}/install/deb/page_state.sh zl_deb_page_state)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/install/deb/page_state.sh)
set(zl_deb_scripts)
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/install/deb/${script}.in ${CMAKE_BINARY_DIR}/install/deb/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
  list(APPEND zl_deb_scripts ${CMAKE_BINARY_DIR}/install/deb/${script})
endforeach()
# The .deb takes the packaged page in place of the page component.
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/cpack_generators.cmake.in
               ${CMAKE_BINARY_DIR}/install/cpack_generators.cmake @ONLY)

set(CPACK_PACKAGE_NAME ${ZL_BRAND_PACKAGE})
set(CPACK_PACKAGE_VERSION ${ZL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "${ZL_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${ZL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZL_PACKAGE_SUMMARY}")
if(ZL_PACKAGE_DESCRIPTION STREQUAL "")
  set(CPACK_PACKAGE_DESCRIPTION "${ZL_PACKAGE_SUMMARY}")
else()
  set(CPACK_PACKAGE_DESCRIPTION "${ZL_PACKAGE_DESCRIPTION}")
endif()
if(NOT ZL_PACKAGE_HOMEPAGE STREQUAL "")
  set(CPACK_PACKAGE_HOMEPAGE_URL "${ZL_PACKAGE_HOMEPAGE}")
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/install/cpack_generators.cmake)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zl_deb_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the executable and the extension link against (readelf -d), by package.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libglib2.0-0, libgtk-3-0, libgdk-pixbuf-2.0-0, libwebkit2gtk-4.1-0, libjavascriptcoregtk-4.1-0, libcurl4, zlib1g, libx11-6, libxext6")
if(NOT ZL_PACKAGE_EXTRA_DEPENDS STREQUAL "")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${ZL_PACKAGE_EXTRA_DEPENDS}")
endif()
# The trust store of https downloads and requests; a font with Chinese,
# Japanese and Korean letters, so that players' names show as letters; the
# page's video and audio beyond WebM (H.264, AAC; -good carries VP8/VP9 and
# WebM itself).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "ca-certificates, fonts-noto-cjk, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav")
include(CPack)
