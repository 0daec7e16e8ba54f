# Release kits (make dist): the zip of the Windows build through CPack, with
# both import libraries, the integrator's README, the licence and a minimal
# client. The Debian packages of the native build are made by cmake/debs.sh,
# the Python wheels by cmake/wheel.sh. Every kit carries the project version.

if(WIN32)
  set(CPACK_PACKAGE_NAME velmorix)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_STRIP_FILES ON)

  # The MSVC-style import library binds the decorated reference `_name@N` of
  # a stdcall caller to the export of that very name; lld-link makes it from
  # the export list in the form Microsoft's own tools use.
  set(VELM_EXPORT_DEF ${PROJECT_BINARY_DIR}/kit/velmorix.def)
  velm_write_export_def("${VELM_EXPORT_ENTRIES}" ${VELM_EXPORT_DEF})
  find_program(VELM_LLD_LINK NAMES lld-link lld-link-14)
  set(VELM_MSVC_IMPORT_LIB ${PROJECT_BINARY_DIR}/kit/velmorix.lib)
  if(VELM_LLD_LINK)
    add_custom_command(OUTPUT ${VELM_MSVC_IMPORT_LIB}
      COMMAND ${VELM_LLD_LINK} /machine:x86 /def:${VELM_EXPORT_DEF} /out:${VELM_MSVC_IMPORT_LIB}
      DEPENDS ${VELM_EXPORT_DEF} COMMENT "MSVC-style import library of velmorix.dll")
    add_custom_target(velmorix_msvc_import_lib ALL DEPENDS ${VELM_MSVC_IMPORT_LIB})
  else()
    message(WARNING "lld-link not found: the Windows kit lacks its MSVC-style import library")
  endif()
  install(FILES ${VELM_EXPORT_DEF} ${VELM_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR}
    OPTIONAL)

  include(${PROJECT_SOURCE_DIR}/cmake/windows_kit.cmake)
  velm_write_kit_readme(${PROJECT_SOURCE_DIR}/doc/windows-kit-readme.txt.in
    ${PROJECT_BINARY_DIR}/kit/README.txt ${PROJECT_SOURCE_DIR}/include/velmorix.h
    "${VELM_EXPORT_ENTRIES}")
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/kit/LICENSE.txt @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/kit/README.txt ${PROJECT_BINARY_DIR}/kit/LICENSE.txt
    DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/windows_client.c DESTINATION examples
    RENAME client.c)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velmorix-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
endif()

# The kits as an integrator unpacks and uses them. The sanitizer build's
# library needs its runtime in every program that loads it, so it makes no kit.
if(VELM_BUILD_TESTS AND NOT VELM_SANITIZE)
  if(WIN32)
    find_program(VELM_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14)
    # The kit's client is built with Microsoft's compiler driver and linker
    # options as well, through clang-cl and lld-link.
    find_program(VELM_CLANG_CL NAMES clang-cl clang-cl-14 HINTS /usr/lib/llvm-14/bin)
    add_test(NAME dist_win32_kit COMMAND ${CMAKE_COMMAND} -E env CPACK=${CMAKE_CPACK_COMMAND}
      CLANG_CL=${VELM_CLANG_CL} LLD_LINK=${VELM_LLD_LINK}
      sh ${PROJECT_SOURCE_DIR}/tests/dist/win32_kit_test.sh ${PROJECT_BINARY_DIR}
      ${PROJECT_SOURCE_DIR}/tests/dist/kit_client.c ${PROJECT_VERSION} ${PROJECT_BINARY_DIR}/dist-test
      ${CMAKE_C_COMPILER} ${CMAKE_CROSSCOMPILING_EMULATOR} ${VELM_LLVM_READOBJ}
      ${PROJECT_SOURCE_DIR}/src/exports/exports.list)
    set_tests_properties(dist_win32_kit PROPERTIES TIMEOUT 300)
  else()
    add_test(NAME dist_deb COMMAND sh ${PROJECT_SOURCE_DIR}/tests/dist/deb_test.sh
      ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${PROJECT_BINARY_DIR}/dist-test)
    set_tests_properties(dist_deb PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endif()
  add_test(NAME dist_wheel COMMAND sh ${PROJECT_SOURCE_DIR}/tests/dist/wheel_test.sh
    ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} $<TARGET_FILE:velmorix> ${PROJECT_VERSION}
    ${PROJECT_BINARY_DIR}/wheel-test)
  set_tests_properties(dist_wheel PROPERTIES TIMEOUT 300)
endif()
