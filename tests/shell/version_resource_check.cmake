# Checks the Windows version resource of a program file: product name and
# the package version. Run as: cmake -DFILE=<dll|exe> -DRC=<windres> -DVERSION=<x.y.z> -P ...
execute_process(COMMAND ${RC} -i "${FILE}" -O rc RESULT_VARIABLE rc OUTPUT_VARIABLE text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${RC} could not read the resources of ${FILE}")
endif()
string(REPLACE "." ", " numbers "${VERSION}")
foreach(expected "VALUE \"ProductName\", \"velmorix\"" "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"FileVersion\", \"${VERSION}\"" "FILEVERSION ${numbers}, 0")
  string(FIND "${text}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${FILE}: no ${expected} in its version resource:\n${text}")
  endif()
endforeach()
