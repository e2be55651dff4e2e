# Writes the data-box CA files: every input certificate, PEM, one after another.
# Both environments' servers chain to the same roots.
file(MAKE_DIRECTORY "${OUT_DIR}")
set(bundle "")
foreach(f ${INPUTS})
  file(READ "${f}" pem)
  string(APPEND bundle "${pem}")
  if(NOT pem MATCHES "\n$")
    string(APPEND bundle "\n")
  endif()
endforeach()
file(WRITE "${OUT_DIR}/release.crt" "${bundle}")
file(WRITE "${OUT_DIR}/testing.crt" "${bundle}")
