# Install rules: `cmake --install <build dir> [--prefix <dir>]` puts
#   lib/libembms_service.so           the library (and, on host builds, the
#                                     platform stand-ins it needs at run time)
#   include/embms_service/...         the public host headers and every header
#                                     they include, under their source paths
#   lib/cmake/embms_service/          the package config: a host project calls
#                                     find_package(embms_service) and links
#                                     embms_service::embms_service
#   share/embms_service/examples/     a minimal host project: its build file,
#                                     the minimal host and the host program's
#                                     loop (the files examples/embms_host
#                                     builds with, not copies of them)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EMBMS_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/embms_service)
set(EMBMS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/embms_service)
set(EMBMS_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATADIR}/embms_service/examples)

# The headers a host includes: the service interface and the service (for
# reset), the runtime calls it makes (timer_manager::initialize on a loop of
# its own, get_logger) and the OS layer's exported functions.
set(embms_public_headers
  embms/service/embms_service_interface.h
  embms/service/embms_service.h
  runtime/base/timer_manager.h
  runtime/logging/logger_repository.h
  os/ruvos.h)

# embms_header_closure(<out> <header>...): the headers given and every
# repository header they include ("dir/file.h" from the repository root),
# transitively.
function(embms_header_closure out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST seen OR NOT EXISTS ${EMBMS_SOURCE_ROOT}/${header})
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${EMBMS_SOURCE_ROOT}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

embms_header_closure(embms_installed_headers ${embms_public_headers})
foreach(header ${embms_installed_headers})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${EMBMS_SOURCE_ROOT}/${header} DESTINATION ${EMBMS_INSTALL_INCLUDEDIR}/${dir}
          COMPONENT embms_service)
endforeach()

target_include_directories(embms_service INTERFACE
  $<BUILD_INTERFACE:${EMBMS_SOURCE_ROOT}>
  $<INSTALL_INTERFACE:${EMBMS_INSTALL_INCLUDEDIR}>)
# The installed library finds the stand-ins installed beside it.
set_target_properties(embms_service PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS embms_service EXPORT embms_serviceTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT embms_service)

# Host builds: the platform stand-ins the library loads.
get_property(embms_platform_dirs DIRECTORY ${EMBMS_SOURCE_ROOT}/platform PROPERTY SUBDIRECTORIES)
foreach(dir ${embms_platform_dirs})
  get_filename_component(name ${dir} NAME)
  if(TARGET platform_${name})
    get_target_property(type platform_${name} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      set_target_properties(platform_${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS platform_${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
              COMPONENT embms_service)
    endif()
  endif()
endforeach()

# The minimal host project. The loop keeps its source path below the
# project's folder, so that "examples/embms_host/host_loop.h" is found there
# as in this tree.
install(FILES ${EMBMS_SOURCE_ROOT}/examples/host_project/CMakeLists.txt
              ${EMBMS_SOURCE_ROOT}/examples/host_project/minimal_host.cpp
        DESTINATION ${EMBMS_INSTALL_EXAMPLESDIR} COMPONENT embms_service)
install(FILES ${EMBMS_SOURCE_ROOT}/examples/embms_host/host_loop.h
              ${EMBMS_SOURCE_ROOT}/examples/embms_host/host_loop.cpp
        DESTINATION ${EMBMS_INSTALL_EXAMPLESDIR}/examples/embms_host COMPONENT embms_service)

install(EXPORT embms_serviceTargets NAMESPACE embms_service:: DESTINATION ${EMBMS_INSTALL_CMAKEDIR}
        COMPONENT embms_service)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/embms_serviceConfig.cmake.in [=[
# find_package(embms_service): the imported target embms_service::embms_service
# (the shared library with its public host headers).
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/embms_serviceTargets.cmake")
check_required_components(embms_service)
]=])
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/embms_serviceConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/embms_serviceConfig.cmake INSTALL_DESTINATION ${EMBMS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/embms_serviceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/embms_serviceConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/embms_serviceConfigVersion.cmake
        DESTINATION ${EMBMS_INSTALL_CMAKEDIR} COMPONENT embms_service)
