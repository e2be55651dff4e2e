# Writes the licence text as HTML for the About dialog: cmake -DIN=... -DOUT=... -P license.cmake
file(READ "${IN}" text)
string(REPLACE "&" "&amp;" text "${text}")
string(REPLACE "<" "&lt;" text "${text}")
string(REPLACE ">" "&gt;" text "${text}")
file(WRITE "${OUT}" "<html><head><meta charset=\"utf-8\"></head><body><pre style=\"white-space: pre-wrap\">${text}</pre></body></html>\n")
