# Puts the JPEG encoder's npm package, exactly as package-lock.json pins it,
# into node_modules/mozjpeg, without npm. Building the program needs just the
# source tarball inside that package, and Node.js with npm would cost a first
# run some 360 Debian packages. The test set-up uses npm ci instead (the page
# tests need the other npm packages), which replaces what this put there.
#
# usage (from the repository root): cmake -P scripts/fetch_encoder_source.cmake
cmake_minimum_required(VERSION 3.25)

set(name mozjpeg)
set(dest "node_modules/${name}")
file(READ package-lock.json lock)
string(JSON version GET "${lock}" packages "node_modules/${name}" version)
string(JSON integrity GET "${lock}" packages "node_modules/${name}" integrity)

if(EXISTS "${dest}/package.json")
  file(READ "${dest}/package.json" installed)
  string(JSON installed_version ERROR_VARIABLE not_json GET "${installed}" version)
  if(installed_version STREQUAL version)
    return()
  endif()
endif()

if(NOT integrity MATCHES "^sha512-([A-Za-z0-9+/=]+)$")
  message(FATAL_ERROR "package-lock.json: no SHA-512 integrity for ${name}")
endif()
set(work "node_modules/.fetch-${name}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
# The lock keeps the digest in base64; file(DOWNLOAD) checks it in hex.
file(WRITE "${work}/sha512.b64" "${CMAKE_MATCH_1}")
execute_process(COMMAND base64 -d INPUT_FILE "${work}/sha512.b64" OUTPUT_FILE "${work}/sha512.bin"
                RESULT_VARIABLE rc)
file(READ "${work}/sha512.bin" sha512 HEX)
string(LENGTH "${sha512}" digits)
if(NOT rc EQUAL 0 OR NOT digits EQUAL 128)
  message(FATAL_ERROR "package-lock.json: cannot read the SHA-512 of ${name}")
endif()

set(url "https://registry.npmjs.org/${name}/-/${name}-${version}.tgz")
message(STATUS "Fetching ${url}")
file(DOWNLOAD "${url}" "${work}/package.tgz" EXPECTED_HASH SHA512=${sha512} TLS_VERIFY ON STATUS status)
list(GET status 0 code)
if(NOT code EQUAL 0)
  list(GET status 1 reason)
  message(FATAL_ERROR "Fetching ${url} failed: ${reason}")
endif()
file(ARCHIVE_EXTRACT INPUT "${work}/package.tgz" DESTINATION "${work}/unpacked")
file(REMOVE_RECURSE "${dest}")
file(RENAME "${work}/unpacked/package" "${dest}")
file(REMOVE_RECURSE "${work}")
