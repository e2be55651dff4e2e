# Data-box delivery tests: a mock ISDS service generated from the same service
# description (server side, its own executable) and the tests that talk to it.
pkg_check_modules(GSOAPSSL REQUIRED IMPORTED_TARGET gsoapssl++)
# The mock packs its gzip answers itself.
find_package(ZLIB REQUIRED)

set(STILMAR_ISDSMOCK_GEN "${CMAKE_CURRENT_BINARY_DIR}/isdsmock_gen")
stilmar_isds_stubs("${STILMAR_ISDSMOCK_GEN}" isdsmock Server STILMAR_ISDSMOCK_SOURCES)
add_executable(isdsmock databox/isdsmock.cpp ${STILMAR_ISDSMOCK_SOURCES})
target_include_directories(isdsmock PRIVATE "${STILMAR_ISDSMOCK_GEN}")
target_link_libraries(isdsmock PRIVATE PkgConfig::GSOAPSSL ZLIB::ZLIB)

foreach(t tst_isdslayer tst_datamailboxconnection)
  stilmar_add_test(${t}
    SOURCES databox/${t}.cpp
    LIBS stilmar_delivery stilmar_core stilmar_isds_fixture Qt6::Network
    TIMEOUT 240)
endforeach()
