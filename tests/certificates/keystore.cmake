# Tests of the key-store certificate and the PDF-utility driver.
qt_add_executable(fakefexlo fakefexlo.cpp)
target_link_libraries(fakefexlo PRIVATE stilmar_platform Qt6::Core)

add_library(stilmar_keystore_fixtures STATIC keystorefixtures.h keystorefixtures.cpp)
target_link_libraries(stilmar_keystore_fixtures PUBLIC stilmar_certificates stilmar_platform Qt6::Core OpenSSL::Crypto)
target_compile_definitions(stilmar_keystore_fixtures PRIVATE FAKE_FEXLO_PATH="$<TARGET_FILE:fakefexlo>")
add_dependencies(stilmar_keystore_fixtures fakefexlo)

stilmar_add_test(tst_fexlodriver SOURCES tst_fexlodriver.cpp
  LIBS stilmar_keystore_fixtures stilmar_certificates Qt6::Widgets TIMEOUT 120)
stilmar_add_test(tst_certificateinternal SOURCES tst_certificateinternal.cpp
  LIBS stilmar_keystore_fixtures stilmar_certificates Qt6::Widgets TIMEOUT 120)
stilmar_add_test(tst_certificatebase SOURCES tst_certificatebase.cpp
  LIBS stilmar_keystore_fixtures stilmar_certificates Qt6::Widgets TIMEOUT 120)

# Against the PDF utility of this build and a local time-stamp authority.
if(TARGET fexlo AND TARGET stilmar_testfixtures)
  stilmar_add_test(tst_keystoresigning SOURCES tst_keystoresigning.cpp
    LIBS stilmar_certificates stilmar_testfixtures Qt6::Widgets Qt6::Network TIMEOUT 120)
  add_dependencies(tst_keystoresigning fexlo)
endif()
