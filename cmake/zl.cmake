# zl_library(name SOURCES ... [LIBS ...] [PRIVATE_LIBS ...]): a static library
# of the listed sources; what LIBS names is part of its interface, what
# PRIVATE_LIBS names is not (its headers stay out of the dependants' reach).
# zl_tests(name SOURCES ... LIBS ...): one GoogleTest binary, registered with
# ctest (label unit); nothing without BUILD_TESTING.
# GUARDED: a layer above platform/; its sources cannot include the headers
# that only platform/ may use (cmake/layer_guard/ shadows them with an
# #error, also those that sit in the compiler's default paths).
function(zl_library name)
  cmake_parse_arguments(A "GUARDED" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(A_GUARDED)
    zl_layer_guard(${name})
  endif()
endfunction()

function(zl_layer_guard target)
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/layer_guard)
endfunction()

function(zl_tests name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZL_LAUNCHER_DIR="${ZL_LAUNCHER_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
