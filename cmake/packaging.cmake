# Release kits (make dist): Debian packages of the native build through CPack,
# and the zip of the Windows build with both import libraries and the notes.
# Every kit carries the project version.

set(CPACK_PACKAGE_NAME velmorix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One-time-pad encryption of mail, files and attachment bundles")
set(CPACK_PACKAGE_CONTACT "velmorix developers <velmorix@example.org>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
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
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/windows-integration.txt DESTINATION . RENAME INTEGRATION.txt)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velmorix-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # libvelmorix1 (the library under its soname), velm (the shell, its manual
  # page and completion) and libvelmorix-dev, in /usr.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL library shell dev)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The shell needs the library of its sibling package, staged beside its own.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../library/usr/${CMAKE_INSTALL_LIBDIR})
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_SHELL_DEPENDS library)
  set(CPACK_COMPONENT_DEV_DEPENDS library)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvelmorix${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_SHELL_PACKAGE_NAME velm)
  set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelmorix-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "velmorix shared library\n The library that encrypts and decrypts mail, files and attachment bundles with one-time-pad key files.")
  set(CPACK_DEBIAN_SHELL_DESCRIPTION "velmorix command shell\n velm encrypts and decrypts mail, files and attachment bundles and looks after the key folder.")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "velmorix development files\n The C header, the CMake package and the pkg-config file of the velmorix library.")
endif()
include(CPack)

# The kits as an integrator unpacks and uses them. The sanitizer build's
# library needs its runtime in every program that loads it, so it makes no kit.
if(VELM_BUILD_TESTS AND NOT VELM_SANITIZE)
  if(WIN32)
    find_program(VELM_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14)
    add_test(NAME dist_win32_kit COMMAND ${CMAKE_COMMAND} -E env CPACK=${CMAKE_CPACK_COMMAND}
      sh ${PROJECT_SOURCE_DIR}/tests/dist/win32_kit_test.sh ${PROJECT_BINARY_DIR}
      ${PROJECT_SOURCE_DIR}/tests/dist/kit_client.c ${PROJECT_VERSION} ${PROJECT_BINARY_DIR}/dist-test
      ${CMAKE_C_COMPILER} ${CMAKE_CROSSCOMPILING_EMULATOR} ${VELM_LLVM_READOBJ}
      ${PROJECT_SOURCE_DIR}/src/exports/exports.list)
    set_tests_properties(dist_win32_kit PROPERTIES TIMEOUT 300)
  else()
    add_test(NAME dist_deb COMMAND ${CMAKE_COMMAND} -E env CPACK=${CMAKE_CPACK_COMMAND}
      sh ${PROJECT_SOURCE_DIR}/tests/dist/deb_test.sh ${PROJECT_BINARY_DIR}
      ${PROJECT_SOURCE_DIR}/tests/shell/consumer ${PROJECT_VERSION} ${PROJECT_BINARY_DIR}/dist-test)
    set_tests_properties(dist_deb PROPERTIES TIMEOUT 300)
  endif()
endif()
