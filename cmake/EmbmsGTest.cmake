# GoogleTest and GoogleMock for the tests, as the targets GTest::gtest,
# GTest::gtest_main, GTest::gmock and GTest::gmock_main.
#
# Native builds use the build machine's installed libraries (find_package).
# A cross build cannot link those (they are built for the build machine), so
# it compiles GoogleTest for the target from the sources Debian's googletest
# package installs under /usr/src/googletest.

set(EMBMS_GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources compiled for the target in cross builds")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

if(NOT EXISTS ${EMBMS_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${EMBMS_GTEST_SOURCE_DIR} "
                      "(Debian package googletest); set EMBMS_GTEST_SOURCE_DIR")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${EMBMS_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
