# Data-box delivery: the ISDS client layer over gSOAP stubs generated at build
# time from the published service description, and the data-box connection.
find_program(STILMAR_WSDL2H wsdl2h REQUIRED)
find_program(STILMAR_SOAPCPP2 soapcpp2 REQUIRED)
pkg_check_modules(GSOAPSSL REQUIRED IMPORTED_TARGET gsoapssl++)

set(STILMAR_ISDS_WSDL_DIR "${STILMAR_DATA_DIR}/isds")
if(NOT EXISTS "${STILMAR_ISDS_WSDL_DIR}/dm_operations.wsdl" OR NOT EXISTS "${STILMAR_ISDS_WSDL_DIR}/dmBaseTypes.xsd")
  message(FATAL_ERROR "The ISDS service description (dm_operations.wsdl, dmBaseTypes.xsd) "
                      "is missing in ${STILMAR_ISDS_WSDL_DIR}.")
endif()

# Generates the interface header from the service description into DIR; used
# again by the tests for the mock service's server side.
function(stilmar_isds_interface_header dir out_var)
  set(header "${dir}/isds_dm.h")
  set(wsdl_dir "${STILMAR_DATA_DIR}/isds")
  add_custom_command(OUTPUT "${header}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    # The schema goes first: read through the WSDL's include alone, its
    # elements would lose their qualified form.
    COMMAND ${STILMAR_WSDL2H} -s -L -O4 -o "${header}" "${wsdl_dir}/dmBaseTypes.xsd" "${wsdl_dir}/dm_operations.wsdl"
    DEPENDS "${wsdl_dir}/dm_operations.wsdl" "${wsdl_dir}/dmBaseTypes.xsd"
    WORKING_DIRECTORY "${dir}"
    COMMENT "Generating the ISDS interface header"
    VERBATIM)
  set(${out_var} "${header}" PARENT_SCOPE)
endfunction()

# The runtime calls the SOAP header and fault serializers as global functions,
# while the stubs live in a C++ namespace; a module of their own supplies them.
function(stilmar_isds_env_module dir out_var)
  add_custom_command(OUTPUT "${dir}/envC.cpp"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/env"
    COMMAND ${CMAKE_COMMAND} -E touch "${dir}/env/env.h"
    COMMAND ${STILMAR_SOAPCPP2} -penv -L -x -w -d "${dir}" "${dir}/env/env.h"
    WORKING_DIRECTORY "${dir}"
    COMMENT "Generating the SOAP header and fault serializers"
    VERBATIM)
  set_source_files_properties("${dir}/envC.cpp" PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
  set(${out_var} "${dir}/envC.cpp" PARENT_SCOPE)
endfunction()

set(STILMAR_ISDS_GEN "${CMAKE_CURRENT_BINARY_DIR}/isds_gen")
stilmar_isds_interface_header("${STILMAR_ISDS_GEN}" STILMAR_ISDS_HEADER)
stilmar_isds_env_module("${STILMAR_ISDS_GEN}" STILMAR_ISDS_ENV_SOURCE)
set(STILMAR_ISDS_CLIENT_SOURCES
  "${STILMAR_ISDS_GEN}/isdsgenC.cpp"
  "${STILMAR_ISDS_GEN}/isdsgenClient.cpp")
add_custom_command(
  OUTPUT ${STILMAR_ISDS_CLIENT_SOURCES}
         "${STILMAR_ISDS_GEN}/isdsgenH.h" "${STILMAR_ISDS_GEN}/isdsgenStub.h"
         "${STILMAR_ISDS_GEN}/dmOperationsBinding.nsmap"
  COMMAND ${STILMAR_SOAPCPP2} -C -L -x -w -q isdsgen -d "${STILMAR_ISDS_GEN}"
          -I/usr/share/gsoap/import "${STILMAR_ISDS_HEADER}"
  DEPENDS "${STILMAR_ISDS_HEADER}"
  WORKING_DIRECTORY "${STILMAR_ISDS_GEN}"
  COMMENT "Generating the ISDS client stubs"
  VERBATIM)
# Generated code is not ours to clean of warnings.
set_source_files_properties(${STILMAR_ISDS_CLIENT_SOURCES} PROPERTIES
  GENERATED TRUE COMPILE_OPTIONS "-w" SKIP_AUTOGEN ON)

# The data-box servers' trusted roots, taken from the system's CA bundle
# directory at build time.
set(STILMAR_DS_CA_ROOTS
  /usr/share/ca-certificates/mozilla/DigiCert_Global_Root_G2.crt
  /usr/share/ca-certificates/mozilla/DigiCert_Global_Root_CA.crt
  /usr/share/ca-certificates/mozilla/DigiCert_Global_Root_G3.crt)
foreach(f ${STILMAR_DS_CA_ROOTS})
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "CA certificate ${f} not found; install the package ca-certificates.")
  endif()
endforeach()
set(STILMAR_DS_CA_DIR "${CMAKE_CURRENT_BINARY_DIR}/ds_cacerts")
add_custom_command(
  OUTPUT "${STILMAR_DS_CA_DIR}/release.crt" "${STILMAR_DS_CA_DIR}/testing.crt"
  COMMAND ${CMAKE_COMMAND} -DOUT_DIR=${STILMAR_DS_CA_DIR} "-DINPUTS=${STILMAR_DS_CA_ROOTS}"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/isds/cacerts.cmake"
  DEPENDS ${STILMAR_DS_CA_ROOTS} "${CMAKE_CURRENT_SOURCE_DIR}/isds/cacerts.cmake"
  COMMENT "Collecting the data-box CA certificates"
  VERBATIM)
set_source_files_properties("${STILMAR_DS_CA_DIR}/release.crt" "${STILMAR_DS_CA_DIR}/testing.crt"
  PROPERTIES GENERATED TRUE)
qt_add_resources(stilmar_delivery "ds_cacerts"
  PREFIX "/ds_cacerts"
  BASE "${STILMAR_DS_CA_DIR}"
  FILES "${STILMAR_DS_CA_DIR}/release.crt" "${STILMAR_DS_CA_DIR}/testing.crt")

target_sources(stilmar_delivery PRIVATE
  isds/isds.h isds/isds.cpp
  datamailboxserver.h datamailboxserver.cpp
  datamailboxconnection.h datamailboxconnection.cpp
  ${STILMAR_ISDS_CLIENT_SOURCES} ${STILMAR_ISDS_ENV_SOURCE})
target_include_directories(stilmar_delivery PRIVATE "${STILMAR_ISDS_GEN}")
target_link_libraries(stilmar_delivery PUBLIC stilmar_core Qt6::Core PRIVATE PkgConfig::GSOAPSSL)
