# Fuzz targets of the parsers and round trips, one executable each. With
# VELM_FUZZ_ENGINE=libfuzzer (the fuzz preset, clang) they are libFuzzer
# programs; with "replay" they run the inputs named on their command line.
# Either way CTest replays the committed corpora; libFuzzer builds also fuzz
# each target for VELM_FUZZ_BRIEF_SECONDS.
set(VELM_FUZZ_ENGINE "replay" CACHE STRING "libfuzzer or replay")
set(VELM_FUZZ_BRIEF_SECONDS 10 CACHE STRING "Seconds each target fuzzes in the test run (0: none)")
set(VELM_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VELM_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(VELM_FUZZ_CORPUS ${VELM_FUZZ_DIR}/corpus)

if(VELM_FUZZ_ENGINE STREQUAL "libfuzzer")
  set(VELM_FUZZ_COMPILE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
    -fno-sanitize-recover=all -fno-omit-frame-pointer -g -Wno-delete-non-abstract-non-virtual-dtor)
  set(VELM_FUZZ_LINK -fsanitize=fuzzer,address,undefined)
  set(VELM_FUZZ_TOOL_LINK -fsanitize=address,undefined)
  set(VELM_FUZZ_MAIN ${VELM_FUZZ_DIR}/libfuzzer_entry.cpp)
else()
  set(VELM_FUZZ_COMPILE "")
  set(VELM_FUZZ_LINK "")
  set(VELM_FUZZ_TOOL_LINK "")
  set(VELM_FUZZ_MAIN ${VELM_FUZZ_DIR}/replay_main.cpp)
endif()

# The library sources with the counting heap, so that every input is also
# checked for blocks left unreleased.
add_library(velm_fuzz_library STATIC ${VELM_SOURCES})
velm_wide_flags(velm_fuzz_library)
target_include_directories(velm_fuzz_library PUBLIC ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(velm_fuzz_library PUBLIC VELM_FAULT_INJECTION)
# The classes have no base class by design: deleting one through its own type
# is all the library does.
target_compile_options(velm_fuzz_library PRIVATE -fno-exceptions -fno-rtti ${VELM_FUZZ_COMPILE})

add_library(velm_fuzz_support STATIC ${VELM_FUZZ_DIR}/fuzz_target.cpp ${VELM_FUZZ_DIR}/fuzz_support.cpp)
target_include_directories(velm_fuzz_support PUBLIC ${VELM_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(velm_fuzz_support PUBLIC velm_fuzz_library)
target_compile_options(velm_fuzz_support PRIVATE ${VELM_FUZZ_COMPILE})

add_custom_target(velm_fuzzers)
file(GLOB VELM_FUZZ_TARGETS CONFIGURE_DEPENDS ${VELM_FUZZ_DIR}/targets/*.cpp)
foreach(source IN LISTS VELM_FUZZ_TARGETS)
  get_filename_component(name ${source} NAME_WE)
  add_executable(fuzz_${name} ${source} ${VELM_FUZZ_MAIN})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELM_FUZZ_BINARY_DIR})
  target_link_libraries(fuzz_${name} PRIVATE velm_fuzz_support)
  target_compile_options(fuzz_${name} PRIVATE ${VELM_FUZZ_COMPILE})
  target_link_options(fuzz_${name} PRIVATE ${VELM_FUZZ_LINK})
  add_dependencies(velm_fuzzers fuzz_${name})

  # -runs=0: libFuzzer runs every corpus input once and stops; the replay
  # program skips options.
  add_test(NAME fuzz_replay_${name} COMMAND fuzz_${name} -runs=0 ${VELM_FUZZ_CORPUS}/${name})
  if(VELM_FUZZ_ENGINE STREQUAL "libfuzzer" AND VELM_FUZZ_BRIEF_SECONDS GREATER 0)
    # New inputs go to a scratch folder of the build, never into the
    # committed corpus; a crash input lands in artifacts/.
    set(scratch ${VELM_FUZZ_BINARY_DIR}/scratch/${name})
    file(MAKE_DIRECTORY ${scratch} ${VELM_FUZZ_BINARY_DIR}/artifacts)
    add_test(NAME fuzz_brief_${name} COMMAND fuzz_${name}
      -max_total_time=${VELM_FUZZ_BRIEF_SECONDS} -timeout=30 -rss_limit_mb=2560
      -print_final_stats=1 -artifact_prefix=${VELM_FUZZ_BINARY_DIR}/artifacts/${name}-
      ${scratch} ${VELM_FUZZ_CORPUS}/${name})
    math(EXPR limit "${VELM_FUZZ_BRIEF_SECONDS} * 3 + 120")
    set_tests_properties(fuzz_brief_${name} PROPERTIES TIMEOUT ${limit})
  endif()
endforeach()

# Writes the seed corpora with the library's own encryptors.
add_executable(velm_make_corpus ${VELM_FUZZ_DIR}/make_corpus.cpp)
set_target_properties(velm_make_corpus PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELM_FUZZ_BINARY_DIR})
target_link_libraries(velm_make_corpus PRIVATE velm_fuzz_support)
target_compile_options(velm_make_corpus PRIVATE ${VELM_FUZZ_COMPILE})
target_link_options(velm_make_corpus PRIVATE ${VELM_FUZZ_TOOL_LINK})
