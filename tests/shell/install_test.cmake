# Installs the build into a fresh prefix and builds a consumer against it,
# once through find_package(velmorix) and once through pkg-config.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P install_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(f include/velmorix.h bin/velm)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "${f} was not installed")
  endif()
endforeach()
file(GLOB_RECURSE config "${prefix}/*/velmorixConfig.cmake")
file(GLOB_RECURSE pc "${prefix}/*/velmorix.pc")
file(GLOB_RECURSE lib "${prefix}/*/libvelmorix.so")
if(NOT config OR NOT pc OR NOT lib)
  message(FATAL_ERROR "package files missing: '${config}' '${pc}' '${lib}'")
endif()

# The installed shell runs from the installed tree.
run("${prefix}/bin/velm" --version)
if(NOT last_output MATCHES "^velm [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "installed velm answered: ${last_output}")
endif()

# find_package
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/consumer" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/consumer")
run("${WORK_DIR}/consumer/consumer")
if(NOT last_output STREQUAL "c:\\velmorix\\\n")
  message(FATAL_ERROR "consumer printed: ${last_output}")
endif()

# pkg-config, from the prefix as it lies
get_filename_component(pc_dir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(pkg-config --cflags --libs velmorix)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
get_filename_component(lib_dir "${lib}" DIRECTORY)
run(cc "${SOURCE_DIR}/consumer.c" ${flags} "-Wl,-rpath,${lib_dir}" -o "${WORK_DIR}/consumer-pc")
run("${WORK_DIR}/consumer-pc")
message(STATUS "installed package used through find_package and pkg-config")
