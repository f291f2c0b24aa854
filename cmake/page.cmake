# The page: a folder anywhere (the demo page in html/ unless ZL_PAGE_DIR names
# another), copied as it is into the launcher folder as html/ at every build.
# Its index.html is what the launcher loads, its res/background.png the
# window's outline.
set(ZL_PAGE_DIR ${PROJECT_SOURCE_DIR}/html CACHE PATH "The page folder built into the launcher as html/")
get_filename_component(ZL_PAGE_SOURCE "${ZL_PAGE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
if(NOT IS_DIRECTORY "${ZL_PAGE_SOURCE}")
  message(FATAL_ERROR "ZL_PAGE_DIR: no folder ${ZL_PAGE_SOURCE}")
endif()
if(NOT EXISTS "${ZL_PAGE_SOURCE}/index.html")
  message(FATAL_ERROR "ZL_PAGE_DIR: ${ZL_PAGE_SOURCE} has no index.html, which the launcher loads")
endif()
if(NOT EXISTS "${ZL_PAGE_SOURCE}/res/background.png")
  message(WARNING "ZL_PAGE_DIR: ${ZL_PAGE_SOURCE} has no res/background.png: the window keeps its plain 992x536 rectangle")
endif()

# Whether the demo page is built: its own tests need it in the launcher folder.
file(REAL_PATH "${ZL_PAGE_SOURCE}" zl_page_real)
file(REAL_PATH "${PROJECT_SOURCE_DIR}/html" zl_demo_real)
if(zl_page_real STREQUAL zl_demo_real)
  set(ZL_DEMO_PAGE ON)
else()
  set(ZL_DEMO_PAGE OFF)
  message(STATUS "Page: ${ZL_PAGE_SOURCE} (the demo page's tests are left out)")
endif()

# Another page folder than last time: nothing of the old page may stay behind.
set(zl_page_stamp ${CMAKE_BINARY_DIR}/CMakeFiles/zl_page_dir.txt)
if(EXISTS ${zl_page_stamp})
  file(READ ${zl_page_stamp} zl_page_before)
  if(NOT zl_page_before STREQUAL zl_page_real)
    file(REMOVE_RECURSE ${ZL_LAUNCHER_DIR}/html)
  endif()
endif()
file(WRITE ${zl_page_stamp} "${zl_page_real}")

# The operator's launcher settings defaults: copied when they change, so
# that what a launcher run wrote into its config.ini stays until then.
if(ZL_BRAND_LAUNCHER_CONFIG)
  add_custom_command(OUTPUT ${ZL_LAUNCHER_DIR}/config.ini
    COMMAND ${CMAKE_COMMAND} -E copy ${ZL_BRAND_LAUNCHER_CONFIG} ${ZL_LAUNCHER_DIR}/config.ini
    DEPENDS ${ZL_BRAND_LAUNCHER_CONFIG} COMMENT "Copying the launcher settings defaults" VERBATIM)
  add_custom_target(launcher_config ALL DEPENDS ${ZL_LAUNCHER_DIR}/config.ini)
endif()

add_custom_target(launcher_html ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZL_PAGE_SOURCE} ${ZL_LAUNCHER_DIR}/html
  COMMENT "Copying the page into the launcher folder" VERBATIM)

# The demo page's About box tells the launcher's version: keep it the project's.
if(ZL_DEMO_PAGE)
  file(STRINGS ${ZL_PAGE_SOURCE}/res/launcher.js zl_page_version REGEX "^var LAUNCHER_VERSION = ")
  if(NOT zl_page_version MATCHES "\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "html/res/launcher.js says ${zl_page_version}; the project is version ${PROJECT_VERSION}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZL_PAGE_SOURCE}/res/launcher.js)
endif()
