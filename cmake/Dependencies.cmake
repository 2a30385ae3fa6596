# Finds what the library is built on, as the one target osyux_dependencies.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SHARED_LIBS REQUIRED IMPORTED_TARGET jsoncpp libpcre2-8 libidn2)
# Opened only when the first transfer needs it, so a protected child never loads it and the ~30
# libraries behind it. Here it gives its declarations.
pkg_check_modules(LIBCURL REQUIRED libcurl>=7.87)

# Debian's libcurlpp.a holds position-dependent code, which cannot go into a shared object. So
# curlpp is built here, from the source of the installed version that scripts/install-packages
# unpacks, and hidden in the library like libcrypto.
find_path(CURLPP_SOURCE_DIR src/curlpp/Easy.cpp PATHS /usr/local/src/curlpp NO_DEFAULT_PATH)
if(NOT CURLPP_SOURCE_DIR)
  message(FATAL_ERROR "The source of curlpp is not in /usr/local/src/curlpp. "
                      "Run scripts/install-packages build, which puts it there.")
endif()
file(GLOB curlpp_sources ${CURLPP_SOURCE_DIR}/src/curlpp/*.cpp
     ${CURLPP_SOURCE_DIR}/src/curlpp/internal/*.cpp)
add_library(osyux_curlpp STATIC ${curlpp_sources})
target_include_directories(osyux_curlpp SYSTEM PUBLIC ${CURLPP_SOURCE_DIR}/include
                           ${LIBCURL_INCLUDE_DIRS})
target_compile_options(osyux_curlpp PRIVATE -w -fvisibility=hidden -ffunction-sections
                       -fdata-sections)

# A Node.js executable exports an OpenSSL of its own, which the loader prefers to any shared
# one. A private, hidden copy keeps signature checks out of its reach.
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

# Debian has no package of libinjection alone. The linker takes just its three objects from
# ModSecurity's archive.
find_library(LIBINJECTION NAMES libinjection.a injection libmodsecurity.a REQUIRED)

file(GLOB jdk_includes /usr/lib/jvm/*/include)
find_path(JNI_INCLUDE_DIR jni.h HINTS $ENV{JAVA_HOME}/include ${jdk_includes} REQUIRED)

add_library(osyux_dependencies INTERFACE)
target_include_directories(osyux_dependencies SYSTEM INTERFACE
                           ${JNI_INCLUDE_DIR} ${JNI_INCLUDE_DIR}/linux)
target_link_libraries(osyux_dependencies INTERFACE
                      OpenSSL::Crypto ${LIBINJECTION} osyux_curlpp PkgConfig::SHARED_LIBS
                      Threads::Threads ${CMAKE_DL_LIBS} rt)
# clang links a sanitizer from an archive too, and hidden, its malloc would replace nobody's.
if(OSYUX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_link_options(osyux_dependencies INTERFACE LINKER:--exclude-libs,libcrypto.a:libosyux_curlpp.a)
else()
  target_link_options(osyux_dependencies INTERFACE LINKER:--exclude-libs,ALL)
endif()
