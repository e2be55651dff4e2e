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

# Generates the stubs of one side ("Client" or "Server") into DIR under the
# C++ namespace PREFIX; OUT_VAR receives the sources to compile, the
# interface header and the header/fault module included.
function(stilmar_isds_stubs dir prefix side out_var)
  stilmar_isds_interface_header("${dir}" header)
  stilmar_isds_env_module("${dir}" env_source)
  if(side STREQUAL "Client")
    set(flag -C)
  else()
    set(flag -S)
  endif()
  set(sources "${dir}/${prefix}C.cpp" "${dir}/${prefix}${side}.cpp")
  add_custom_command(
    OUTPUT ${sources} "${dir}/${prefix}H.h" "${dir}/${prefix}Stub.h" "${dir}/dmOperationsBinding.nsmap"
    COMMAND ${STILMAR_SOAPCPP2} ${flag} -L -x -w -q ${prefix} -d "${dir}" -I/usr/share/gsoap/import "${header}"
    DEPENDS "${header}"
    WORKING_DIRECTORY "${dir}"
    COMMENT "Generating the ISDS ${side} stubs"
    VERBATIM)
  # Generated code is not ours to clean of warnings.
  set_source_files_properties(${sources} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
  if(side STREQUAL "Client")
    # The client stubs go into a Qt library; moc has nothing to do in them.
    set_source_files_properties(${sources} PROPERTIES SKIP_AUTOGEN ON)
  endif()
  set(${out_var} ${sources} ${env_source} PARENT_SCOPE)
endfunction()

set(STILMAR_ISDS_GEN "${CMAKE_CURRENT_BINARY_DIR}/isds_gen")
stilmar_isds_stubs("${STILMAR_ISDS_GEN}" isdsgen Client STILMAR_ISDS_CLIENT_SOURCES)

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
  COMMAND ${CMAKE_COMMAND} "-DOUT_DIR=${STILMAR_DS_CA_DIR}" "-DINPUTS=${STILMAR_DS_CA_ROOTS}"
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
  ${STILMAR_ISDS_CLIENT_SOURCES})
target_include_directories(stilmar_delivery PRIVATE "${STILMAR_ISDS_GEN}")
target_link_libraries(stilmar_delivery PUBLIC stilmar_core Qt6::Core PRIVATE stilmar_truststore PkgConfig::GSOAPSSL OpenSSL::SSL)
