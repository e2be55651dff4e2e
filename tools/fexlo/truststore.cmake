# Concatenates PEM certificates into one bundle (OUT) from IN, a list
# separated by "|".
string(REPLACE "|" ";" IN "${IN}")
set(bundle "")
foreach(f ${IN})
  file(READ "${f}" pem)
  string(STRIP "${pem}" pem)
  get_filename_component(name "${f}" NAME_WE)
  string(APPEND bundle "# ${name}\n${pem}\n")
endforeach()
file(WRITE "${OUT}.tmp" "${bundle}")
file(RENAME "${OUT}.tmp" "${OUT}")
