# The product's names, and the version resource that gives every binary the project's version
# as Explorer's properties, installers and hosts' logs read it.
set(QUORVEX_PRODUCT "Quorvex Audio")
set(QUORVEX_COMPANY "Quorvex Audio")
set(QUORVEX_COPYRIGHT "Copyright (C) 2026 Quorvex Audio")

set(QUORVEX_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in)

# quorvex_version_resource(target DESCRIPTION text)
function(quorvex_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(QUORVEX_RC_FILE_TYPE VFT_DLL)
    set(QUORVEX_RC_FILE_NAME ${output_name}.dll)
  else()
    set(QUORVEX_RC_FILE_TYPE VFT_APP)
    set(QUORVEX_RC_FILE_NAME ${output_name}.exe)
  endif()
  set(QUORVEX_RC_INTERNAL_NAME ${output_name})
  # The architectures' files sit side by side on 64-bit Windows: the description tells which.
  if(QUORVEX_ARCH STREQUAL "arm64")
    set(QUORVEX_RC_DESCRIPTION "${arg_DESCRIPTION} (ARM64)")
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QUORVEX_RC_DESCRIPTION "${arg_DESCRIPTION} (64-bit)")
  else()
    set(QUORVEX_RC_DESCRIPTION "${arg_DESCRIPTION} (32-bit)")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${QUORVEX_VERSION_RESOURCE_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# The same names and version for the installer script (installer/QuorvexASIO.nsi).
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_info.nsh.in ${CMAKE_BINARY_DIR}/package_info.nsh
               @ONLY)
