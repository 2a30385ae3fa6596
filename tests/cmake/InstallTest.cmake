# Installs the build in BUILD_DIR under PREFIX, and checks that just what a user ships is there.

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
if(NOT installed STREQUAL "include/os_yux.h;lib/libosyux.so;lib/libosyux.so.ssl1.0.so")
  message(FATAL_ERROR "Installed: ${installed}")
endif()

file(READ_SYMLINK ${PREFIX}/lib/libosyux.so.ssl1.0.so target)
if(NOT target STREQUAL "libosyux.so")
  message(FATAL_ERROR "The second name leads to ${target}")
endif()

# libcurl and curlpp are reached only when a transfer needs them, so that a protected child,
# which makes none, does not load them and all that they load.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} --dynamic ${PREFIX}/lib/libosyux.so
                OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed MATCHES "libc\\.so" OR needed MATCHES "curl")
  message(FATAL_ERROR "Needed: ${needed}")
endif()
