# Installs the build tree into a scratch prefix, makes the consumer project
# (this folder, the host program's loop and the README's host lines), then
# configures and builds it against the prefix and runs it. Variables:
# BUILD_DIR, WORK_DIR, SOURCE_DIR, README, HOST_LOOP_DIR, CXX, CXX_FLAGS,
# GENERATOR.
file(REMOVE_RECURSE ${WORK_DIR})
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# The project's sources.
set(src ${WORK_DIR}/src)
file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/consumer.cpp DESTINATION ${src})
file(COPY ${HOST_LOOP_DIR}/host_loop.h ${HOST_LOOP_DIR}/host_loop.cpp
     DESTINATION ${src}/examples/embms_host)
# The README's host lines: the ```cpp block after the "host lines" marker.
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
file(WRITE ${src}/readme_host_lines.inc "${lines}")

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
step(${CMAKE_COMMAND} -S ${src} -B ${WORK_DIR}/build -G ${GENERATOR}
     -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_COMPILER=${CXX}
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_BUILD_TYPE=Debug)
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${WORK_DIR}/build/consumer)
message(STATUS "${step_output}")
