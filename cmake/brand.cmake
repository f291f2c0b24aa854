# The product's names, all in one place. The defaults give the stock Zumra
# launcher. Set them with -D on the first configure, or write them into one
# small file and hand it over with -C (an initial cache):
#
#   set(ZL_EXECUTABLE_NAME stellar-launcher CACHE STRING "")
#   set(ZL_DISPLAY_NAME "Stellar Quest" CACHE STRING "")
#   set(ZL_DATA_FOLDER STELLAR CACHE STRING "")
#   set(ZL_ICON /srv/stellar/icon.png CACHE FILEPATH "")
#
#   cmake -S . -B build -C stellar.cmake
#
# The code sees them through the generated header zl_brand.h (targets that
# call zl_brand_header); the rest is used by install.cmake and page.cmake.

set(ZL_EXECUTABLE_NAME zumra-launcher CACHE STRING
    "File name of the executable, its bin/ link, desktop entry, icon and install folder")
set(ZL_DISPLAY_NAME "" CACHE STRING
    "Title of the window and of the message boxes, and the HTTP user agent; empty: the desktop name as title, the executable's file name without extension (read when it runs) elsewhere")
set(ZL_DESKTOP_NAME "" CACHE STRING
    "Name in the desktop's menus (Name= of the desktop entry); empty: ZL_DISPLAY_NAME, else the executable name")
set(ZL_DATA_FOLDER ZUMRA CACHE STRING "The per-user data folder under $XDG_DATA_HOME (~/.local/share)")
set(ZL_ICON ${PROJECT_SOURCE_DIR}/app/res/icon.png CACHE FILEPATH "Window and desktop icon: a square PNG")
option(ZL_SINGLE_INSTANCE "One launcher at a time per data folder: a second start brings the first forward and ends" ON)
set(ZL_CODE_PAGE "" CACHE STRING
    "Legacy code page (an iconv name: GBK, CP1251, SHIFT_JIS...) of the texts exchanged with the login server and web services and kept in the settings files; empty: UTF-8. ZUMRA_CODE_PAGE overrides it when the launcher runs")
set(ZL_PACKAGE_NAME "" CACHE STRING "Name of the .deb and the tarball; empty: the executable name")
set(ZL_PACKAGE_VERSION ${PROJECT_VERSION} CACHE STRING "Version of the .deb and the tarball")
set(ZL_PACKAGE_VENDOR "Zumra" CACHE STRING "Vendor of the packages")
set(ZL_PACKAGE_CONTACT "Zumra launcher developers <launcher@zumra.invalid>" CACHE STRING
    "Maintainer of the .deb: name <mail>")
set(ZL_PACKAGE_SUMMARY "Login launcher of the Zumra online game, with an HTML page as its interface" CACHE STRING
    "One-line description of the packages")
set(ZL_PACKAGE_DESCRIPTION "" CACHE STRING "Longer description of the packages; empty: the summary")
set(ZL_PACKAGE_HOMEPAGE "" CACHE STRING "Home page of the packages; empty: none")
set(ZL_LAUNCHER_CONFIG "" CACHE FILEPATH
    "The launcher settings defaults: a file shipped as config.ini beside the executable; empty: none")
set(ZL_DESKTOP_ARGS "" CACHE STRING
    "Arguments the menu entry starts the launcher with (Exec=NAME ARGS), e.g. --login=203.0.113.5:7000")
set(ZL_PACKAGE_EXTRA_DEPENDS "" CACHE STRING
    "More Debian packages the .deb depends on, comma-separated (e.g. fonts-noto-cjk); empty: none")

# Every value ends up in a file name, a C string, a desktop entry or a
# control file: a line break or a slash in the wrong one breaks them all.
function(zl_brand_check name value)
  foreach(code RANGE 1 31)
    string(ASCII ${code} c)
    string(FIND "${value}" "${c}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${name} holds a control character")
    endif()
  endforeach()
endfunction()

function(zl_brand_require name value regex what)
  if(NOT value MATCHES "${regex}")
    message(FATAL_ERROR "${name} is \"${value}\": it must be ${what}")
  endif()
endfunction()

set(zl_file_name "^[A-Za-z0-9][A-Za-z0-9._+-]*$")
zl_brand_require(ZL_EXECUTABLE_NAME "${ZL_EXECUTABLE_NAME}" "${zl_file_name}"
                 "a file name of letters, digits and . _ + - (starting with a letter or digit)")
zl_brand_require(ZL_DATA_FOLDER "${ZL_DATA_FOLDER}" "^[A-Za-z0-9][A-Za-z0-9 ._+-]*$"
                 "one folder name of letters, digits, blanks and . _ + - (starting with a letter or digit)")
foreach(v ZL_DISPLAY_NAME ZL_DESKTOP_NAME ZL_PACKAGE_VENDOR ZL_PACKAGE_CONTACT ZL_PACKAGE_SUMMARY
          ZL_PACKAGE_DESCRIPTION ZL_PACKAGE_HOMEPAGE ZL_DESKTOP_ARGS ZL_PACKAGE_EXTRA_DEPENDS)
  zl_brand_check(${v} "${${v}}")
endforeach()

set(ZL_BRAND_PACKAGE "${ZL_PACKAGE_NAME}")
if(ZL_BRAND_PACKAGE STREQUAL "")
  set(ZL_BRAND_PACKAGE "${ZL_EXECUTABLE_NAME}")
endif()
zl_brand_require("the package name (ZL_PACKAGE_NAME)" "${ZL_BRAND_PACKAGE}" "^[a-z0-9][a-z0-9+.-]+$"
                 "lower-case letters, digits and + . - (at least two, starting with a letter or digit)")
zl_brand_require(ZL_PACKAGE_VERSION "${ZL_PACKAGE_VERSION}" "^[0-9][A-Za-z0-9.+~-]*$"
                 "a version that starts with a digit, of letters, digits and . + ~ -")

# The web-process extension beside the executable carries the executable's
# name (the stock one keeps its historical name).
if(ZL_EXECUTABLE_NAME STREQUAL "zumra-launcher")
  set(ZL_BRAND_EXTENSION_NAME zumra-webext)
else()
  set(ZL_BRAND_EXTENSION_NAME ${ZL_EXECUTABLE_NAME}-webext)
endif()

set(ZL_BRAND_DESKTOP_NAME "${ZL_DESKTOP_NAME}")
if(ZL_BRAND_DESKTOP_NAME STREQUAL "")
  set(ZL_BRAND_DESKTOP_NAME "${ZL_DISPLAY_NAME}")
endif()
if(ZL_BRAND_DESKTOP_NAME STREQUAL "")
  if(ZL_EXECUTABLE_NAME STREQUAL "zumra-launcher")
    set(ZL_BRAND_DESKTOP_NAME "Zumra Launcher")
  else()
    set(ZL_BRAND_DESKTOP_NAME "${ZL_EXECUTABLE_NAME}")
  endif()
endif()

set(ZL_BRAND_LAUNCHER_CONFIG "")
if(NOT ZL_LAUNCHER_CONFIG STREQUAL "")
  get_filename_component(ZL_BRAND_LAUNCHER_CONFIG "${ZL_LAUNCHER_CONFIG}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
  if(NOT EXISTS "${ZL_BRAND_LAUNCHER_CONFIG}" OR IS_DIRECTORY "${ZL_BRAND_LAUNCHER_CONFIG}")
    message(FATAL_ERROR "ZL_LAUNCHER_CONFIG: no file ${ZL_BRAND_LAUNCHER_CONFIG}")
  endif()
endif()

# The icon: a PNG whose IHDR gives its size; the icon theme only looks in
# the size folders it lists.
get_filename_component(ZL_BRAND_ICON "${ZL_ICON}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
if(NOT EXISTS "${ZL_BRAND_ICON}" OR IS_DIRECTORY "${ZL_BRAND_ICON}")
  message(FATAL_ERROR "ZL_ICON: no file ${ZL_BRAND_ICON}")
endif()
file(READ "${ZL_BRAND_ICON}" zl_icon_head LIMIT 24 HEX)
if(NOT zl_icon_head MATCHES "^89504e470d0a1a0a0000000d49484452(........)(........)$")
  message(FATAL_ERROR "ZL_ICON: ${ZL_BRAND_ICON} is not a PNG file")
endif()
math(EXPR zl_icon_w "0x${CMAKE_MATCH_1}")
math(EXPR zl_icon_h "0x${CMAKE_MATCH_2}")
set(zl_icon_sizes 16 22 24 32 36 48 64 72 96 128 192 256 384 512)
if(NOT zl_icon_w EQUAL zl_icon_h OR NOT zl_icon_w IN_LIST zl_icon_sizes)
  list(JOIN zl_icon_sizes ", " zl_sizes_text)
  message(FATAL_ERROR "ZL_ICON: ${ZL_BRAND_ICON} is ${zl_icon_w}x${zl_icon_h}; "
                      "it must be square, of one of the sizes ${zl_sizes_text}")
endif()
set(ZL_BRAND_ICON_SIZE ${zl_icon_w})

function(zl_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
zl_c_string(ZL_BRAND_C_EXECUTABLE "${ZL_EXECUTABLE_NAME}")
zl_c_string(ZL_BRAND_C_DISPLAY "${ZL_DISPLAY_NAME}")
# The window and the boxes are called what the menu entry is called, unless
# the build names them.
set(zl_title "${ZL_DISPLAY_NAME}")
if(zl_title STREQUAL "")
  set(zl_title "${ZL_BRAND_DESKTOP_NAME}")
endif()
zl_c_string(ZL_BRAND_C_TITLE "${zl_title}")
zl_c_string(ZL_BRAND_C_DATA_FOLDER "${ZL_DATA_FOLDER}")
zl_c_string(ZL_BRAND_C_EXTENSION_FILE "lib${ZL_BRAND_EXTENSION_NAME}.so")
if(ZL_SINGLE_INSTANCE)
  set(ZL_BRAND_C_SINGLE_INSTANCE 1)
else()
  set(ZL_BRAND_C_SINGLE_INSTANCE 0)
endif()
zl_brand_require(ZL_CODE_PAGE "${ZL_CODE_PAGE}" "^[A-Za-z0-9._:-]*$" "an iconv name such as GBK, CP1251 or SHIFT_JIS")
zl_c_string(ZL_BRAND_C_CODE_PAGE "${ZL_CODE_PAGE}")
set(ZL_BRAND_INCLUDE_DIR ${CMAKE_BINARY_DIR}/brand)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zl_brand.h.in ${ZL_BRAND_INCLUDE_DIR}/zl_brand.h @ONLY)

# zl_brand_header(target): the target's sources may include zl_brand.h.
function(zl_brand_header target)
  target_include_directories(${target} PRIVATE ${ZL_BRAND_INCLUDE_DIR})
endfunction()

if(NOT ZL_EXECUTABLE_NAME STREQUAL "zumra-launcher" OR NOT ZL_DATA_FOLDER STREQUAL "ZUMRA"
   OR NOT ZL_DISPLAY_NAME STREQUAL "")
  message(STATUS "Brand: ${ZL_EXECUTABLE_NAME} (\"${ZL_BRAND_DESKTOP_NAME}\"), data folder ${ZL_DATA_FOLDER}, "
                 "package ${ZL_BRAND_PACKAGE} ${ZL_PACKAGE_VERSION}")
  if(BUILD_TESTING)
    message(WARNING "The tests expect the stock names (zumra-launcher, ZUMRA): "
                    "configure a branded launcher with -DBUILD_TESTING=OFF")
  endif()
endif()
