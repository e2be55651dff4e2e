# Data-box delivery tests: a mock ISDS service generated from the same service
# description (server side, its own executable) and the tests that talk to it.
pkg_check_modules(GSOAPSSL REQUIRED IMPORTED_TARGET gsoapssl++)

set(STILMAR_ISDSMOCK_GEN "${CMAKE_CURRENT_BINARY_DIR}/isdsmock_gen")
stilmar_isds_interface_header("${STILMAR_ISDSMOCK_GEN}" STILMAR_ISDSMOCK_HEADER)
set(STILMAR_ISDSMOCK_SOURCES "${STILMAR_ISDSMOCK_GEN}/isdsmockC.cpp" "${STILMAR_ISDSMOCK_GEN}/isdsmockServer.cpp")
add_custom_command(
  OUTPUT ${STILMAR_ISDSMOCK_SOURCES} "${STILMAR_ISDSMOCK_GEN}/isdsmockH.h" "${STILMAR_ISDSMOCK_GEN}/isdsmockStub.h"
         "${STILMAR_ISDSMOCK_GEN}/dmOperationsBinding.nsmap"
  COMMAND ${STILMAR_SOAPCPP2} -S -L -x -w -q isdsmock -d "${STILMAR_ISDSMOCK_GEN}"
          -I/usr/share/gsoap/import "${STILMAR_ISDSMOCK_HEADER}"
  DEPENDS "${STILMAR_ISDSMOCK_HEADER}"
  WORKING_DIRECTORY "${STILMAR_ISDSMOCK_GEN}"
  COMMENT "Generating the mock ISDS service stubs"
  VERBATIM)
set_source_files_properties(${STILMAR_ISDSMOCK_SOURCES} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")

stilmar_isds_env_module("${STILMAR_ISDSMOCK_GEN}" STILMAR_ISDSMOCK_ENV_SOURCE)
add_executable(isdsmock databox/isdsmock.cpp ${STILMAR_ISDSMOCK_SOURCES} ${STILMAR_ISDSMOCK_ENV_SOURCE})
target_include_directories(isdsmock PRIVATE "${STILMAR_ISDSMOCK_GEN}")
target_link_libraries(isdsmock PRIVATE PkgConfig::GSOAPSSL)

foreach(t tst_isdslayer tst_datamailboxconnection)
  stilmar_add_test(${t}
    SOURCES databox/${t}.cpp databox/mockisds.h databox/mockisds.cpp
    LIBS stilmar_delivery stilmar_core Qt6::Network
    TIMEOUT 120)
  add_dependencies(${t} isdsmock)
  target_compile_definitions(${t} PRIVATE ISDSMOCK_PATH="$<TARGET_FILE:isdsmock>")
endforeach()
