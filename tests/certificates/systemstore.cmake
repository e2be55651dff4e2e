# Tests of the system-store certificates and the zip driver.
stilmar_add_test(tst_mzip SOURCES tst_mzip.cpp LIBS stilmar_certificates TIMEOUT 60)
