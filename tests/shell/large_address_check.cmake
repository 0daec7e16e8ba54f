# Checks that velm.exe is linked large-address-aware, so that on a 64-bit
# Windows the 32-bit shell may use more than 2 GB of address space.
# Run as: cmake -DFILE=<velm.exe> -DOBJDUMP=<objdump> -P large_address_check.cmake
execute_process(COMMAND ${OBJDUMP} -p "${FILE}" RESULT_VARIABLE rc OUTPUT_VARIABLE text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed (${rc})")
endif()
if(NOT text MATCHES "Characteristics 0x[0-9a-f]+\n([ \t]+[a-z0-9 ]+\n)*[ \t]+large address aware\n")
  message(FATAL_ERROR "${FILE} is not large-address-aware:\n${text}")
endif()
