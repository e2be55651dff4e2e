# E-mail delivery: MIME message classes, the SMTP client and the program's sender.
target_sources(stilmar_delivery PRIVATE
  mail/emailaddress.h mail/emailaddress.cpp
  mail/quotedprintable.h mail/quotedprintable.cpp
  mail/mimeheader.h mail/mimeheader.cpp
  mail/mimecontentformatter.h mail/mimecontentformatter.cpp
  mail/mimepart.h mail/mimepart.cpp
  mail/mimetext.h mail/mimetext.cpp
  mail/mimefile.h mail/mimefile.cpp
  mail/mimemultipart.h mail/mimemultipart.cpp
  mail/mimemessage.h mail/mimemessage.cpp
  mail/smtpclient.h mail/smtpclient.cpp
  smtpsender.h smtpsender.cpp)
target_link_libraries(stilmar_delivery PUBLIC Qt6::Core Qt6::Network stilmar_core stilmar_platform)
