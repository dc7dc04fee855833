# The host program's promises to a reader of its output, checked on the
# program itself: a usage error says what was wrong in one line before the
# usage and exits 2; a run prints one "->" line per request and its lines in
# time order. Variable: HOST (the embms_host executable).

# Usage errors: the arguments (separated by spaces, quotes as in a shell),
# then the line stderr must start with.
set(usage_cases
  "--scenario bogus|embms_host: unknown scenario 'bogus'"
  "--scenario|embms_host: --scenario needs a name"
  "--scenario --quiet|embms_host: --scenario needs a name"
  "--log --scenario --log|embms_host: --scenario needs a name"
  "--scenario soak|embms_host: soak needs a number of cycles N from 1 to 10000000"
  "--scenario soak -5|embms_host: soak N must be a whole number from 1 to 10000000, not '-5'"
  "--scenario soak abc|embms_host: soak N must be a whole number from 1 to 10000000, not 'abc'"
  "--scenario soak 0|embms_host: soak N must be a whole number"
  "--scenario soak 10000001|embms_host: soak N must be a whole number"
  "--scenario soak 5x|embms_host: soak N must be a whole number from 1 to 10000000, not '5x'"
  "--scenario soak ' 5'|embms_host: soak N must be a whole number from 1 to 10000000, not ' 5'"
  "--scenario soak +5|embms_host: soak N must be a whole number from 1 to 10000000, not '+5'"
  "--scenario soak '5 '|embms_host: soak N must be a whole number from 1 to 10000000, not '5 '"
  "--quiet --quiet|embms_host: option '--quiet' given more than once"
  "--log --quiet --log|embms_host: option '--log' given more than once"
  "--scenario flap --scenario session|embms_host: option '--scenario' given more than once"
  "--help -h|embms_host: option '--help' given more than once"
  "--frob|embms_host: unknown option '--frob'"
  "--quiet extra|embms_host: unexpected argument 'extra'")
set(failures "")
foreach(case IN LISTS usage_cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} args)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 expected)
  set(shown "${args}")
  separate_arguments(args UNIX_COMMAND "${args}")
  execute_process(COMMAND ${HOST} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(FIND "${err}" "${expected}" at)
  # One line, then the usage.
  string(FIND "${err}" "\n" first_end)
  string(FIND "${err}" "\nusage: embms_host" usage_at)
  if(NOT rc EQUAL 2 OR NOT at EQUAL 0 OR usage_at EQUAL -1 OR NOT usage_at EQUAL first_end OR
     NOT out STREQUAL "")
    set(first "${err}")
    if(NOT first_end EQUAL -1)
      string(SUBSTRING "${err}" 0 ${first_end} first)
    endif()
    string(APPEND failures
           "embms_host ${shown}: exit ${rc}, first line \"${first}\", not \"${expected}...\"\n")
  endif()
endforeach()

execute_process(COMMAND ${HOST} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
foreach(needed "N from 1 to 10000000" "exit status: 0" "2 a usage error" "lib-1" " -> " " <- ")
  string(FIND "${out}" "${needed}" at)
  if(NOT rc EQUAL 0 OR at EQUAL -1)
    string(APPEND failures "embms_host --help: exit ${rc}, no \"${needed}\"\n")
  endif()
endforeach()

# Runs: every request has its line (the summary counts them) and the stamps
# never go back.
foreach(scenario "session" "soak;3")
  execute_process(COMMAND ${HOST} --scenario ${scenario} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND failures "embms_host --scenario ${scenario}: exit ${rc}\n${out}\n")
    continue()
  endif()
  string(REGEX MATCH "summary: scenario [a-z]+, ([0-9]+) requests" summary "${out}")
  set(requests "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "\n\\[ *[0-9.]+ ms\\] main +-> " request_lines "\n${out}")
  list(LENGTH request_lines printed)
  if(NOT printed EQUAL requests)
    string(APPEND failures
           "embms_host --scenario ${scenario}: ${requests} requests, ${printed} request lines\n")
  endif()
  string(REGEX MATCHALL "\n\\[ *[0-9.]+ ms\\]" stamps "\n${out}")
  set(previous 0)
  foreach(stamp IN LISTS stamps)
    string(REGEX REPLACE "[^0-9.]" "" ms "${stamp}")
    # Whole microseconds, compared as integers.
    string(REPLACE "." "" us "${ms}")
    math(EXPR us "${us}")
    if(us LESS previous)
      string(APPEND failures "embms_host --scenario ${scenario}: ${ms} ms printed after a later line\n")
    endif()
    set(previous ${us})
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
