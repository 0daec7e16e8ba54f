# Included after the top-level project() by the fuzz preset: adds the fuzz
# targets once the top folder has listed the library's sources.
include_guard(GLOBAL)
if(CMAKE_CURRENT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
  enable_testing()
  # Deferred arguments are expanded when the call runs: keep the path now.
  set(VELM_FUZZ_LIST ${CMAKE_CURRENT_LIST_DIR}/fuzz_targets.cmake)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${VELM_FUZZ_LIST})
endif()
