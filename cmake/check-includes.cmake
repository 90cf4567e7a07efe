cmake_minimum_required(VERSION 3.25)
# Fails when a file of TARGET includes a header of a project folder outside ALLOWED. Run by the
# build (cmake/layers.cmake); ALLOWED and FILES are lists separated by commas.
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" files "${FILES}")
set(problems "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header ${CMAKE_MATCH_1})
      get_filename_component(folder ${header} DIRECTORY)
      # Only the project's own folders are layers; a header beside the file has no folder.
      if(folder AND IS_DIRECTORY ${ROOT}/${folder} AND NOT folder IN_LIST allowed)
        string(APPEND problems
          "${file}:${number}:1: error: includes '${header}', but ${TARGET} does not use the "
          "library of '${folder}/' (it uses: ${allowed})\n")
      endif()
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
file(TOUCH ${STAMP})
