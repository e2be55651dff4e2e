# Tests of the system-store certificates and the zip driver.
stilmar_add_test(tst_mzip SOURCES tst_mzip.cpp LIBS stilmar_certificates TIMEOUT 60)
stilmar_add_test(tst_certificatewcs SOURCES tst_certificatewcs.cpp
  LIBS stilmar_certificates Qt6::Widgets ENV TZ=Europe/Prague TIMEOUT 60)
