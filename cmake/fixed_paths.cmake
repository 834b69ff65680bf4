# Reads cmake/fixed_paths.txt, where TORLEK's fixed paths and names are
# written once, into TORLEK_<NAME> variables, adds the ones made from them,
# and generates fixed_paths.h, their C++ constants, in the build tree: the
# interface library torlek_fixed_paths gives its folder.
#
#   TORLEK_WORK_FOLDER, TORLEK_SCRIPT_NAME, TORLEK_LISTING_NAME,
#   TORLEK_SOLVER_FOLDER, TORLEK_SOLVER_NAME, TORLEK_STANDIN_MARKER_EXTENSION
#                                   as the file has them
#   TORLEK_WORK_DRIVE               the work folder's drive with its "\"
#   TORLEK_SOLVER_PROGRAM           SOLVER_FOLDER\SOLVER_NAME
#   TORLEK_SOLVER_PROGRAM_FILES     the first folder of SOLVER_FOLDER, drive and all
#   TORLEK_SOLVER_STEM              SOLVER_NAME without its ".exe"
#   TORLEK_STANDIN_MARKER_NAME      SOLVER_NAME followed by STANDIN_MARKER_EXTENSION
set(TORLEK_FIXED_PATHS_FILE ${CMAKE_CURRENT_LIST_DIR}/fixed_paths.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TORLEK_FIXED_PATHS_FILE})

function(torlek_fixed_paths_error text)
  message(FATAL_ERROR "${TORLEK_FIXED_PATHS_FILE}: ${text}")
endfunction()

file(READ ${TORLEK_FIXED_PATHS_FILE} fixed_paths_text)
set(fixed_paths_rest "\n${fixed_paths_text}")
foreach(name WORK_FOLDER SCRIPT_NAME LISTING_NAME SOLVER_FOLDER SOLVER_NAME STANDIN_MARKER_EXTENSION)
  # Each value is taken as one string, never as a list: a ";" in it stays
  # visible to the checks below.
  string(REGEX MATCHALL "\n${name}=" occurrences "\n${fixed_paths_text}")
  list(LENGTH occurrences count)
  if(NOT count EQUAL 1)
    torlek_fixed_paths_error("${name}= must be there once, not ${count} times")
  endif()
  string(REGEX MATCH "\n${name}=([^\n]*)" line "\n${fixed_paths_text}")
  set(value "${CMAKE_MATCH_1}")
  foreach(character "\"" ";" "[" "]" "\r" "\t")
    string(FIND "${value}" "${character}" at)
    if(NOT at EQUAL -1)
      torlek_fixed_paths_error("the value of ${name} holds a character CMake, NSIS or C++ cannot carry as it is")
    endif()
  endforeach()
  if(value STREQUAL "")
    torlek_fixed_paths_error("${name} is empty")
  endif()
  set(TORLEK_${name} "${value}")
  string(REPLACE "${line}" "" fixed_paths_rest "${fixed_paths_rest}")
endforeach()
string(REGEX REPLACE "\n#[^\n]*" "" fixed_paths_rest "${fixed_paths_rest}")
string(STRIP "${fixed_paths_rest}" fixed_paths_rest)
if(NOT fixed_paths_rest STREQUAL "")
  torlek_fixed_paths_error("a line that is no known NAME=value: ${fixed_paths_rest}")
endif()

foreach(name SCRIPT_NAME LISTING_NAME SOLVER_NAME STANDIN_MARKER_EXTENSION)
  if(TORLEK_${name} MATCHES "[\\/]")
    torlek_fixed_paths_error("${name} is a bare name: no \\ or /")
  endif()
endforeach()
string(REGEX MATCH "^[A-Za-z]:\\\\" TORLEK_WORK_DRIVE "${TORLEK_WORK_FOLDER}")
string(REGEX MATCH "^[A-Za-z]:\\\\[^\\\\]+" TORLEK_SOLVER_PROGRAM_FILES "${TORLEK_SOLVER_FOLDER}")
foreach(name WORK_FOLDER SOLVER_FOLDER)
  if(NOT TORLEK_${name} MATCHES "^[A-Za-z]:\\\\[^\\\\]" OR TORLEK_${name} MATCHES "\\\\$")
    torlek_fixed_paths_error("${name} is a folder's full path, X:\\... with no \\ at the end")
  endif()
endforeach()
if(NOT TORLEK_SOLVER_NAME MATCHES "^(.+)\\.exe$")
  torlek_fixed_paths_error("SOLVER_NAME is a program's file name, ending in .exe")
endif()
set(TORLEK_SOLVER_STEM "${CMAKE_MATCH_1}")
set(TORLEK_SOLVER_PROGRAM "${TORLEK_SOLVER_FOLDER}\\${TORLEK_SOLVER_NAME}")
set(TORLEK_STANDIN_MARKER_NAME "${TORLEK_SOLVER_NAME}${TORLEK_STANDIN_MARKER_EXTENSION}")

# fixed_paths.h: each value as the text of a C++ string literal.
foreach(name WORK_FOLDER SCRIPT_NAME LISTING_NAME SOLVER_PROGRAM SOLVER_NAME)
  string(REPLACE "\\" "\\\\" TORLEK_${name}_CXX "${TORLEK_${name}}")
endforeach()
set(TORLEK_FIXED_PATHS_INCLUDE ${PROJECT_BINARY_DIR}/fixed_paths)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fixed_paths.h.in ${TORLEK_FIXED_PATHS_INCLUDE}/fixed_paths.h @ONLY)
add_library(torlek_fixed_paths INTERFACE)
target_include_directories(torlek_fixed_paths INTERFACE ${TORLEK_FIXED_PATHS_INCLUDE})
