# Runs cmake/check_includes.cmake on one tree and compares what it says:
#
#   cmake -DCHECK_SCRIPT=<check_includes.cmake> -DSOURCE_ROOT=<dir>
#         -DLAYERS_FILE=<file> -DSTAMP=<file> [-DEXPECTED_OUTPUT=<file>]
#         -P expect_check.cmake
#
# Without EXPECTED_OUTPUT the check must pass, print nothing and touch
# STAMP. With it, the check must fail, leave no STAMP, and its error lines
# must be that file's text exactly: each error once, and no other.

foreach(argument CHECK_SCRIPT SOURCE_ROOT LAYERS_FILE STAMP)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "expect_check.cmake needs -D${argument}=...")
  endif()
endforeach()

file(REMOVE "${STAMP}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE_ROOT=${SOURCE_ROOT}" "-DLAYERS_FILE=${LAYERS_FILE}"
                        "-DSTAMP=${STAMP}" -P "${CHECK_SCRIPT}"
                RESULT_VARIABLE exit_code OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REPLACE "\r" "" output "${output}")

if(NOT DEFINED EXPECTED_OUTPUT)
  if(NOT exit_code EQUAL 0 OR NOT output STREQUAL "" OR NOT EXISTS "${STAMP}")
    message(NOTICE "${output}")
    message(FATAL_ERROR "The check was to pass quietly and touch ${STAMP}; it exited ${exit_code}"
                        " and said the above")
  endif()
  return()
endif()

# The errors are what comes before CMake's report of the final failure.
string(FIND "${output}" "CMake Error at " summary_at)
if(exit_code EQUAL 0 OR summary_at EQUAL -1 OR EXISTS "${STAMP}")
  message(NOTICE "${output}")
  message(FATAL_ERROR "The check was to fail and leave no stamp; it exited ${exit_code} and said the above")
endif()
string(SUBSTRING "${output}" 0 ${summary_at} errors)
file(READ "${EXPECTED_OUTPUT}" expected)
string(REPLACE "\r" "" expected "${expected}")
if(NOT errors STREQUAL expected)
  message(NOTICE "Expected:\n${expected}\nGot:\n${errors}")
  message(FATAL_ERROR "The check's errors differ from ${EXPECTED_OUTPUT}")
endif()
