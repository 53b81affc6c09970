# The architecture of this build tree (x86, x64 or arm64, from the toolchain file's processor),
# and what differs with it in the build itself.
#
# Per-architecture sources: a processor-specific piece (the tick clock's counter, the
# benchmark's machine description, the tests' call thunks) is one small file per instruction
# set behind one interface, named for what it serves: *_x86.cpp (32-bit x86 only), *_x64.cpp,
# *_arm64.cpp, and *_x86_family.cpp (x86 and x64 alike). quorvex_arch_sources() keeps those of
# this build in a list of sources and drops the others.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  set(QUORVEX_ARCH x86)
  set(QUORVEX_ARCH_SUFFIXES x86 x86_family)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(QUORVEX_ARCH x64)
  set(QUORVEX_ARCH_SUFFIXES x64 x86_family)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|aarch64)$")
  set(QUORVEX_ARCH arm64)
  set(QUORVEX_ARCH_SUFFIXES arm64)
else()
  message(FATAL_ERROR "no build for the processor '${CMAKE_SYSTEM_PROCESSOR}'")
endif()

function(quorvex_arch_sources list_var)
  set(kept)
  foreach(source ${${list_var}})
    if(source MATCHES "_(x86|x64|arm64|x86_family)\\.cpp$")
      if(NOT CMAKE_MATCH_1 IN_LIST QUORVEX_ARCH_SUFFIXES)
        continue()
      endif()
    endif()
    list(APPEND kept ${source})
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# The exports' module definition. 32-bit names carry the __stdcall decoration that the .def
# maps away (Name = Name@N); lld on ARM64 does no such fix-up and wants the plain names.
set(QUORVEX_DLL_DEF ${CMAKE_SOURCE_DIR}/src/com/QuorvexASIO.def)
if(QUORVEX_ARCH STREQUAL "arm64")
  file(READ ${QUORVEX_DLL_DEF} def_text)
  string(REGEX REPLACE " = [A-Za-z]+@[0-9]+" "" def_text "${def_text}")
  set(QUORVEX_DLL_DEF ${CMAKE_BINARY_DIR}/QuorvexASIO.def)
  file(WRITE ${QUORVEX_DLL_DEF}.new "${def_text}")
  configure_file(${QUORVEX_DLL_DEF}.new ${QUORVEX_DLL_DEF} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/com/QuorvexASIO.def)
  # Zig's static libunwind marks its API dllexport, and lld exports it beside the .def (Zig 0.11
  # passes neither --exclude-symbols nor --exclude-libs on): each DLL's export directory is cut
  # back to the .def's entries after the link (cmake/trim_runtime_exports.sh).
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/com/QuorvexASIO.def def_exports REGEX "@[0-9]+")
  list(LENGTH def_exports QUORVEX_DLL_EXPORT_COUNT)

  # Zig's mingw-w64 has no import library for the multimedia class scheduler (avrt.dll):
  # made from the two functions the driver calls.
  set(import_dir ${CMAKE_BINARY_DIR}/import-libs)
  file(MAKE_DIRECTORY ${import_dir})
  execute_process(COMMAND ${QUORVEX_DLLTOOL} -m ${QUORVEX_DLLTOOL_MACHINE}
                    -d ${CMAKE_SOURCE_DIR}/cmake/avrt.def -l ${import_dir}/libavrt.a
                  RESULT_VARIABLE dlltool_result)
  if(NOT dlltool_result EQUAL 0)
    message(FATAL_ERROR "${QUORVEX_DLLTOOL} could not make libavrt.a")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/avrt.def)
  link_directories(${import_dir})
endif()
