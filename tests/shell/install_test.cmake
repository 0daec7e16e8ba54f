# Installs the build into a fresh prefix and builds a consumer against it,
# once through find_package(velmorix) and once through pkg-config.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P install_test.cmake
# For the Windows build add -DTOOLCHAIN=<toolchain file> -DEMULATOR=<wine runner>
# -DCC=<cross C compiler>: the consumer is cross-built and run under the emulator.
# A sanitizer build adds -DSANITIZE=ON: its library needs the sanitizer runtime in
# the program that loads it, so the consumer is built with the same flags.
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
if(TOOLCHAIN)
  set(installed include/velmorix.h bin/velm.exe bin/velmorix.dll lib/libvelmorix.dll.a)
  set(library_glob "${prefix}/bin/velmorix.dll")
  set(exe ".exe")
else()
  set(installed include/velmorix.h bin/velm share/man/man1/velm.1
    share/bash-completion/completions/velm)
  set(library_glob "${prefix}/lib/*libvelmorix.so")
  set(exe "")
  set(CC cc)
endif()
foreach(f IN LISTS installed)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "${f} was not installed")
  endif()
endforeach()
file(GLOB_RECURSE config "${prefix}/*/velmorixConfig.cmake")
file(GLOB_RECURSE pc "${prefix}/*/velmorix.pc")
file(GLOB_RECURSE lib "${library_glob}")
if(NOT config OR NOT pc OR NOT lib)
  message(FATAL_ERROR "package files missing: '${config}' '${pc}' '${lib}'")
endif()
get_filename_component(lib_dir "${lib}" DIRECTORY)

# Runs a program of the installed tree's platform; a Windows program finds
# the DLL beside it.
function(run_program program)
  if(TOOLCHAIN)
    get_filename_component(dir "${program}" DIRECTORY)
    file(COPY "${lib}" DESTINATION "${dir}")
    run(${EMULATOR} "${program}" ${ARGN})
  else()
    run("${program}" ${ARGN})
  endif()
  set(last_output "${last_output}" PARENT_SCOPE)
endfunction()

# The installed shell runs from the installed tree.
run_program("${prefix}/bin/velm${exe}" --version)
if(NOT last_output MATCHES "^velm [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "installed velm answered: ${last_output}")
endif()

# find_package
set(configure_args -S "${SOURCE_DIR}" -B "${WORK_DIR}/consumer" "-DCMAKE_PREFIX_PATH=${prefix}")
if(TOOLCHAIN)
  list(APPEND configure_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined)
  list(APPEND configure_args "-DCMAKE_C_FLAGS=-fsanitize=address,undefined"
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
run(${CMAKE_COMMAND} ${configure_args})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/consumer")
run_program("${WORK_DIR}/consumer/consumer${exe}")
if(NOT last_output STREQUAL "c:\\velmorix\\\n")
  message(FATAL_ERROR "consumer printed: ${last_output}")
endif()

# pkg-config, from the prefix as it lies
get_filename_component(pc_dir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(pkg-config --cflags --libs velmorix)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY "${WORK_DIR}/pc")
set(link_extra "")
if(NOT TOOLCHAIN)
  set(link_extra "-Wl,-rpath,${lib_dir}")
endif()
run(${CC} ${sanitize_flags} "${SOURCE_DIR}/consumer.c" ${flags} ${link_extra} -o "${WORK_DIR}/pc/consumer${exe}")
run_program("${WORK_DIR}/pc/consumer${exe}")
message(STATUS "installed package used through find_package and pkg-config")
