# Certificates of the personal system store and the zip driver.
target_sources(stilmar_certificates PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/windowscertificatestore.h ${CMAKE_CURRENT_LIST_DIR}/windowscertificatestore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certificatewcs.h ${CMAKE_CURRENT_LIST_DIR}/certificatewcs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mzip.h ${CMAKE_CURRENT_LIST_DIR}/mzip.cpp)
target_link_libraries(stilmar_certificates PUBLIC stilmar_certstore_ui stilmar_core stilmar_platform)
