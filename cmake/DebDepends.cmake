# Read by cpack before it makes the .deb (CPACK_PROJECT_CONFIG_FILE): fills in
# Depends from the binaries of this build (listed in CPACK_GLIMSOR_BINARIES_LIST
# by cmake/Install.cmake), all in one dpkg-shlibdeps run so that each library
# package appears once, with the highest version any of them needs.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

file(STRINGS "${CPACK_GLIMSOR_BINARIES_LIST}" _binaries)
set(_args "")
foreach(_binary IN LISTS _binaries)
  if(NOT EXISTS "${_binary}")
    message(FATAL_ERROR "${_binary} is missing: build the whole tree before making the package")
  endif()
  list(APPEND _args "-e${_binary}")
endforeach()

# dpkg-shlibdeps insists on a debian/control in its working folder.
set(_work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/glimsor-shlibdeps")
file(MAKE_DIRECTORY "${_work}/debian")
file(TOUCH "${_work}/debian/control")
execute_process(
  COMMAND dpkg-shlibdeps --warnings=0 -O ${_args}
  WORKING_DIRECTORY "${_work}"
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err
  RESULT_VARIABLE _rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${_work}")
if(NOT _rc EQUAL 0 OR NOT _out MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${_rc}): ${_err}")
endif()

set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_GLIMSOR_EXTRA_DEPENDS}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
