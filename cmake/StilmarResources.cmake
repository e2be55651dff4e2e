# Qt writes the absolute path of every file given to qt_add_resources into the
# .qrc list it generates for rcc, without XML escaping, so rcc cannot read the
# list when the source or build path holds "&" (a folder such as
# "Novák & syn"). Qt writes those lists anew at each configure; once every
# folder is in, their "&" is escaped here.
function(stilmar_escape_resource_lists)
  set(dirs "${CMAKE_SOURCE_DIR}")
  set(lists)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(generated ${target} _qt_generated_qrc_files)
      if(generated)
        list(APPEND lists ${generated})
      endif()
    endforeach()
  endwhile()
  foreach(qrc IN LISTS lists)
    file(READ "${qrc}" text)
    string(REPLACE "&" "&amp;" escaped "${text}")
    if(NOT escaped STREQUAL text)
      file(WRITE "${qrc}" "${escaped}")
    endif()
  endforeach()
endfunction()
