# Read by cpack: adds the dependencies of the tools the programs carry inside them (the decoder,
# the finishing tool and tiff2pdf), which dpkg-shlibdeps cannot see in the package's files.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work ${CPACK_VC_WORK_DIR})
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")
  execute_process(
    COMMAND dpkg-shlibdeps -O ${CPACK_VC_CARRIED_TOOLS}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE shlibs
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps on the carried tools failed: ${errors}")
  endif()
  string(REGEX REPLACE "^.*shlibs:Depends=([^\n]*).*$" "\\1" depends "${shlibs}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
endif()
