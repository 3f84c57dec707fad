# Whether the program trusts the manifest only when the vendor signed it, and
# with which keys. The keys file is checked here, when the build is set up,
# so that a build cannot end up with no usable key, or with a private key
# baked into the executable for everyone to read.

set(SETUP_MANIFEST_PUBLIC_KEYS "" CACHE FILEPATH
    "PEM file of the Ed25519 public keys that sign the manifest (one or more); set, the manifest must be signed")
option(SETUP_ALLOW_UNSIGNED_MANIFEST
    "Let a build without SETUP_MANIFEST_PUBLIC_KEYS read unsigned manifests (tests and development only)"
    OFF)

# Every build type insists on keys: distribution packaging passes
# RelWithDebInfo, None or no build type at all, and what it builds is what
# users run.
if(NOT SETUP_MANIFEST_PUBLIC_KEYS)
    if(NOT SETUP_ALLOW_UNSIGNED_MANIFEST)
        set(build_type_named "${CMAKE_BUILD_TYPE}")
        if(NOT build_type_named)
            set(build_type_named "(no build type)")
        endif()
        message(FATAL_ERROR
            "A build must verify the manifest's signature (build type ${build_type_named}): set "
            "SETUP_MANIFEST_PUBLIC_KEYS to the PEM file of the manifest signing keys' public "
            "halves (scripts/make-manifest-key.sh makes a key pair), or configure with "
            "-DSETUP_ALLOW_UNSIGNED_MANIFEST=ON to build one that trusts TLS alone (for tests "
            "and development, never for users).")
    endif()
    message(STATUS "Manifest signing: off (SETUP_ALLOW_UNSIGNED_MANIFEST)")
    return()
endif()

if(NOT EXISTS "${SETUP_MANIFEST_PUBLIC_KEYS}" OR IS_DIRECTORY "${SETUP_MANIFEST_PUBLIC_KEYS}")
    message(FATAL_ERROR "SETUP_MANIFEST_PUBLIC_KEYS: no such file: ${SETUP_MANIFEST_PUBLIC_KEYS}")
endif()
# A changed key file is checked again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SETUP_MANIFEST_PUBLIC_KEYS}")
file(READ "${SETUP_MANIFEST_PUBLIC_KEYS}" manifest_keys_text)
if(manifest_keys_text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "SETUP_MANIFEST_PUBLIC_KEYS holds a private key "
                        "(${SETUP_MANIFEST_PUBLIC_KEYS}); it would be readable in the program. "
                        "Give the public keys only.")
endif()
# Base64 has no hyphen, so a block ends at the first one after its start.
string(REGEX MATCHALL "-----BEGIN PUBLIC KEY-----[^-]*-----END PUBLIC KEY-----"
       manifest_key_blocks "${manifest_keys_text}")
list(LENGTH manifest_key_blocks manifest_key_count)
if(manifest_key_count EQUAL 0)
    message(FATAL_ERROR "SETUP_MANIFEST_PUBLIC_KEYS holds no PEM public key: "
                        "${SETUP_MANIFEST_PUBLIC_KEYS}")
endif()
find_program(SETUP_OPENSSL_TOOL openssl)
if(NOT SETUP_OPENSSL_TOOL)
    message(FATAL_ERROR "openssl is needed to check SETUP_MANIFEST_PUBLIC_KEYS")
endif()
set(manifest_key_index 0)
foreach(block IN LISTS manifest_key_blocks)
    math(EXPR manifest_key_index "${manifest_key_index} + 1")
    set(check_file "${CMAKE_BINARY_DIR}/CMakeFiles/manifest-key-check.pem")
    file(WRITE "${check_file}" "${block}\n")
    execute_process(COMMAND "${SETUP_OPENSSL_TOOL}" pkey -pubin -in "${check_file}" -noout -text
                    OUTPUT_VARIABLE key_text ERROR_VARIABLE key_error RESULT_VARIABLE key_status)
    file(REMOVE "${check_file}")
    if(NOT key_status EQUAL 0 OR NOT key_text MATCHES "^ED25519 Public-Key")
        message(FATAL_ERROR "SETUP_MANIFEST_PUBLIC_KEYS: key ${manifest_key_index} of "
                            "${SETUP_MANIFEST_PUBLIC_KEYS} is not an Ed25519 public key")
    endif()
endforeach()
message(STATUS "Manifest signing: ${manifest_key_count} key(s) from ${SETUP_MANIFEST_PUBLIC_KEYS}")
