# Windows version resources: each program file of the package carries the
# product name and version that Explorer and installers show.
set(VELM_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(velm_version_resource target description file_name file_type)
  set(VELM_RC_DESCRIPTION "${description}")
  set(VELM_RC_FILE_NAME "${file_name}")
  set(VELM_RC_FILE_TYPE "${file_type}")
  set(VELM_RC_INTERNAL_NAME "${target}")
  set(rc ${PROJECT_BINARY_DIR}/${target}_version.rc)
  configure_file(${VELM_VERSION_RC_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
