# Warnings, sanitizers and the helpers every directory uses to declare its
# part of the library and its tests.

add_library(embms_warnings INTERFACE)
# clang has no -Wshadow=local (its -Wshadow also flags fields and globals);
# the g++ lanes enforce local shadowing.
target_compile_options(embms_warnings INTERFACE
  -Wall -Wextra -Werror $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wformat=2 -Wvla
  $<$<CXX_COMPILER_ID:Clang>:-Wno-unused-private-field>)

if(EMBMS_SANITIZE)
  add_compile_options(-fsanitize=${EMBMS_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${EMBMS_SANITIZE})
  if(EMBMS_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# embms_add_component(<name> SOURCES ... [DEPS ...])
# One layer of the library (os, runtime, messages, ...) as an object library.
# The shared library is made of these objects; tests link them directly so that
# they can reach symbols the shared library keeps hidden.
set_property(GLOBAL PROPERTY EMBMS_COMPONENTS "")
function(embms_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a layer whose units do not exist yet
  endif()
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${EMBMS_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE embms_warnings)
  set_property(TARGET ${name} PROPERTY EMBMS_COMPONENT_DEPS ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY EMBMS_COMPONENTS ${name})
endfunction()

# embms_link_components(<target> <lib>...)
# Links |target| privately with each lib and, for components, with every
# component below it. An object library hands its objects only to the targets
# that name it directly, so a test of one layer needs all layers under it.
function(embms_link_components target)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending lib)
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(TARGET ${lib})
      get_target_property(deps ${lib} EMBMS_COMPONENT_DEPS)
      if(deps)
        list(APPEND pending ${deps})
      endif()
    endif()
  endwhile()
  target_link_libraries(${target} PRIVATE ${seen})
endfunction()

# embms_add_test(<name> SOURCES ... [LIBS ...])
# One test executable, registered with CTest as one test. Under a cross build
# CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR.
function(embms_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  embms_link_components(${name} ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE embms_test_support GTest::gtest GTest::gmock
                        Threads::Threads embms_warnings)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
