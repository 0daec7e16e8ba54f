# Install rules: the library, its header, the shell, a CMake package
# configuration (find_package(velmorix)) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Components, one Debian package each (cmake/debian/control): "library" (the
# versioned shared library), "shell" (velm, its manual page and completion)
# and "dev" (the linker's name of the library, the header, the CMake and
# pkg-config files).
install(TARGETS velmorix EXPORT velmorixTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/velmorix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)
install(TARGETS velm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT shell)
# Installed into /usr the shell finds the library where the loader looks by
# itself, so it carries no search path (Debian's rule for its packages);
# anywhere else it finds it by its RUNPATH, from its own folder.
if(NOT WIN32)
  install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}/usr/${CMAKE_INSTALL_BINDIR}/velm\")
  endif()" COMPONENT shell)
  configure_file(${PROJECT_SOURCE_DIR}/tools/velm/velm.1.in ${PROJECT_BINARY_DIR}/velm.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/velm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT shell)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/velm/velm.bash RENAME velm
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT shell)
endif()

set(VELM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmorix)
install(EXPORT velmorixTargets NAMESPACE velmorix:: DESTINATION ${VELM_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmorixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velmorixConfig.cmake INSTALL_DESTINATION ${VELM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmorixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmorixConfig.cmake
  ${PROJECT_BINARY_DIR}/velmorixConfigVersion.cmake DESTINATION ${VELM_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds its prefix from where it lies, so that an install
# with --prefix, or a copied tree, still points at its own files. Installed
# into /usr it names /usr, whose folders pkg-config leaves out of the flags.
file(RELATIVE_PATH VELM_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VELM_PC_PREFIX "\${pcfiledir}/${VELM_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmorix.pc.in ${PROJECT_BINARY_DIR}/velmorix.pc @ONLY)
set(VELM_PC_PREFIX /usr)
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmorix.pc.in ${PROJECT_BINARY_DIR}/system/velmorix.pc @ONLY)
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(velm_pc \"${PROJECT_BINARY_DIR}/system/velmorix.pc\")
  else()
    set(velm_pc \"${PROJECT_BINARY_DIR}/velmorix.pc\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
    FILES \"\${velm_pc}\")" COMPONENT dev)
