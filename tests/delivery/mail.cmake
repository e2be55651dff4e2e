# Tests of e-mail delivery and the benchmark of a large message (built, not run).
stilmar_add_test(tst_mime SOURCES mail/tst_mime.cpp LIBS stilmar_delivery TIMEOUT 60)

qt_add_executable(stilmar_mail_benchmark mail/mail_benchmark.cpp)
target_link_libraries(stilmar_mail_benchmark PRIVATE stilmar_delivery)
stilmar_add_test(tst_smtpclient SOURCES mail/tst_smtpclient.cpp mail/scriptedserver.h mail/scriptedserver.cpp
  LIBS stilmar_delivery stilmar_testfixtures TIMEOUT 120)
stilmar_add_test(tst_smtpsender SOURCES mail/tst_smtpsender.cpp mail/scriptedserver.h mail/scriptedserver.cpp
  LIBS stilmar_delivery stilmar_testfixtures TIMEOUT 180)
