# The roots trusted for the time-stamp authorities' TLS servers, ":/cacerts",
# one DER file each, taken from the system's CA certificates at build time.
find_program(STILMAR_OPENSSL openssl REQUIRED)
set(worker_ca_roots DigiCert_Global_Root_G2 DigiCert_Global_Root_CA DigiCert_Global_Root_G3)
set(worker_ca_dir "${CMAKE_CURRENT_BINARY_DIR}/cacerts")
file(MAKE_DIRECTORY "${worker_ca_dir}")
set(worker_ca_files "")
foreach(name ${worker_ca_roots})
  set(pem "/usr/share/ca-certificates/mozilla/${name}.crt")
  if(NOT EXISTS "${pem}")
    message(FATAL_ERROR "CA certificate ${pem} not found; install the package ca-certificates.")
  endif()
  add_custom_command(OUTPUT "${worker_ca_dir}/${name}.der"
    COMMAND "${STILMAR_OPENSSL}" x509 -in "${pem}" -outform DER -out "${worker_ca_dir}/${name}.der"
    DEPENDS "${pem}"
    COMMENT "Converting ${name} for the time-stamp client"
    VERBATIM)
  list(APPEND worker_ca_files "${worker_ca_dir}/${name}.der")
endforeach()
set_source_files_properties(${worker_ca_files} PROPERTIES GENERATED TRUE)
qt_add_resources(stilmar_worker "worker_cacerts"
  PREFIX "/cacerts"
  BASE "${worker_ca_dir}"
  FILES ${worker_ca_files})
