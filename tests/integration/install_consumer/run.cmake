# A host project against an installed tree: installs the build tree into a
# scratch prefix, checks that the installed minimal host carries the README's
# host lines as they stand and that the library exports what a sanitized host
# needs (and no more of the service), then configures the installed example
# project (share/embms_service/examples) against the prefix, builds it with
# the given flags and runs it. Variables: BUILD_DIR, WORK_DIR, README, CXX,
# CXX_FLAGS, GENERATOR, NM (empty: the export check is skipped).
file(REMOVE_RECURSE ${WORK_DIR})
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(examples ${prefix}/share/embms_service/examples)

# The README's host lines: the ```cpp block after the "host lines" marker,
# which the installed minimal host must hold unchanged.
file(READ ${README} readme)
string(FIND "${readme}" "<!-- host lines" marker)
if(marker EQUAL -1)
  message(FATAL_ERROR "${README}: no \"<!-- host lines\" marker")
endif()
string(SUBSTRING "${readme}" ${marker} -1 readme)
string(FIND "${readme}" "```cpp\n" begin)
string(FIND "${readme}" "\n```\n" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${README}: no ```cpp block after the \"host lines\" marker")
endif()
math(EXPR begin "${begin} + 7")
math(EXPR length "${end} - ${begin} + 1")
string(SUBSTRING "${readme}" ${begin} ${length} lines)
file(READ ${examples}/minimal_host.cpp minimal_host)
string(FIND "${minimal_host}" "${lines}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the README's host lines are not in the installed minimal_host.cpp as "
                      "they stand there (examples/host_project/minimal_host.cpp):\n${lines}")
endif()

# The library's dynamic symbols: the type information of the classes a host
# casts to or derives from, and of the service's members only the two it
# exports.
if(NM)
  step(${NM} -D --defined-only -C ${prefix}/lib/libembms_service.so)
  set(exports "${step_output}")
  foreach(needed "typeinfo for tavo::EmbmsService\n" "typeinfo for tavo::EmbmsServiceInterface\n"
                 "typeinfo for tavo::EmbmsServiceCallbackInterface\n"
                 "typeinfo for brin::base::io_service\n" "typeinfo for brin::base::runnable\n"
                 "vtable for tavo::EmbmsService\n")
    string(FIND "${exports}" "${needed}" at)
    if(at EQUAL -1)
      string(STRIP "${needed}" needed)
      message(FATAL_ERROR "libembms_service.so does not export \"${needed}\"")
    endif()
  endforeach()
  string(REGEX MATCHALL "tavo::EmbmsService::[^\n]*" members "${exports}")
  list(REMOVE_ITEM members "tavo::EmbmsService::reset()")
  list(FILTER members EXCLUDE REGEX "^tavo::EmbmsService::registerCallback_unit_test_only\\(")
  if(members)
    list(JOIN members "\n  " members)
    message(FATAL_ERROR "libembms_service.so exports members of tavo::EmbmsService beyond reset "
                        "and registerCallback_unit_test_only:\n  ${members}")
  endif()
endif()

# The installed project finds the package in the prefix it lies in.
step(${CMAKE_COMMAND} -S ${examples} -B ${WORK_DIR}/build -G ${GENERATOR}
     -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_BUILD_TYPE=Debug)
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${WORK_DIR}/build/minimal_host)
if(NOT step_output MATCHES "minimal_host ok: .*interface \"embms0\"")
  message(FATAL_ERROR "minimal_host: no \"minimal_host ok\" with the simulator's interface "
                      "\"embms0\":\n${step_output}")
endif()
message(STATUS "${step_output}")
