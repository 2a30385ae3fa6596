# Checks the policy verification key and leaves it in POLICY_KEY_LITERAL as C escapes.
# Without OSYUX_POLICY_PUBLIC_KEY, makes a key pair in the build directory.

find_program(OPENSSL_COMMAND openssl REQUIRED)

set(key_file "${OSYUX_POLICY_PUBLIC_KEY}")
if(NOT key_file)
  set(private_key "${PROJECT_BINARY_DIR}/throwaway-key.pem")
  set(key_file "${PROJECT_BINARY_DIR}/throwaway-key.pub.pem")
  if(NOT EXISTS "${private_key}" OR NOT EXISTS "${key_file}")
    execute_process(COMMAND "${OPENSSL_COMMAND}" genrsa -out "${private_key}" 2048
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${OPENSSL_COMMAND}" pkey -in "${private_key}" -pubout -out "${key_file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  message(WARNING
          " ************************************************************************\n"
          " THIS BUILD TRUSTS A THROW-AWAY KEY. It is for tests and the demo only.\n"
          " For a release, set -DOSYUX_POLICY_PUBLIC_KEY=<your signer's public key>.\n"
          " ************************************************************************")
endif()

function(reject_key reason)
  message(FATAL_ERROR "OSYUX_POLICY_PUBLIC_KEY must be a 2048-bit RSA public key in PEM form "
                      "(\"BEGIN PUBLIC KEY\", 451 characters), but ${key_file} ${reason}.")
endfunction()

if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
  reject_key("is not a file")
endif()
file(SIZE "${key_file}" key_size)
if(NOT key_size EQUAL 451)
  reject_key("has ${key_size} characters")
endif()
execute_process(COMMAND "${OPENSSL_COMMAND}" rsa -pubin -in "${key_file}" -noout -text
                OUTPUT_VARIABLE key_description ERROR_QUIET)
file(READ "${key_file}" key_text)
if(NOT key_description MATCHES "\\(2048 bit\\)" OR NOT key_text MATCHES "^-----BEGIN PUBLIC KEY")
  reject_key("holds something else")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
file(READ "${key_file}" key_hex HEX)
string(REGEX REPLACE "(..)" "\\\\x\\1" POLICY_KEY_LITERAL "${key_hex}")
