# Key-store certificate, time-stamp access and the PDF-utility driver.
target_sources(stilmar_certificates PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/certificate.h ${CMAKE_CURRENT_LIST_DIR}/certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certificateinternal.h ${CMAKE_CURRENT_LIST_DIR}/certificateinternal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsaaccess.h ${CMAKE_CURRENT_LIST_DIR}/tsaaccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fexlo.h ${CMAKE_CURRENT_LIST_DIR}/fexlo.cpp)
target_link_libraries(stilmar_certificates PUBLIC
  stilmar_core stilmar_db stilmar_platform Qt6::Core Qt6::Network OpenSSL::Crypto)
