# Configures the project as a user would, with keys that must be refused and one that must not.

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(openssl)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${WORK_DIR} ERROR_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(make_key name)
  openssl(genpkey ${ARGN} -out ${name}-private.pem)
  openssl(pkey -in ${name}-private.pem -pubout -out ${name}.pem)
endfunction()

# Sets `status` and `output`.
macro(configure key)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build
                          -DBUILD_TESTING=OFF -DOSYUX_POLICY_PUBLIC_KEY=${WORK_DIR}/${key}.pem
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
endmacro()

make_key(good -algorithm RSA -pkeyopt rsa_keygen_bits:2048)
make_key(short -algorithm RSA -pkeyopt rsa_keygen_bits:1024)
make_key(one-bit-short -algorithm RSA -pkeyopt rsa_keygen_bits:2047)
make_key(elliptic -algorithm EC -pkeyopt ec_paramgen_curve:P-256)
string(REPEAT "x" 451 filler)
file(WRITE ${WORK_DIR}/right-length.pem ${filler})
file(READ ${WORK_DIR}/good.pem good_text)
file(WRITE ${WORK_DIR}/extra-line.pem "${good_text}\n")

foreach(key missing good-private short one-bit-short elliptic right-length extra-line)
  configure(${key})
  if(status EQUAL 0 OR NOT output MATCHES "must be a 2048-bit RSA public key")
    message(SEND_ERROR "${key}.pem was not refused with the reason:\n${output}")
  endif()
endforeach()

configure(good)
if(NOT status EQUAL 0 OR output MATCHES "THROW-AWAY" OR EXISTS ${WORK_DIR}/build/throwaway-key.pem)
  message(FATAL_ERROR "A good key was not taken:\n${output}")
endif()
file(READ ${WORK_DIR}/good.pem good_bytes HEX)
file(READ ${WORK_DIR}/build/generated/BuildSettings.h settings)
string(REPLACE "\\x" "" settings "${settings}")
if(NOT settings MATCHES "\"${good_bytes}\"")
  message(SEND_ERROR "The key is not embedded byte for byte:\n${settings}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
