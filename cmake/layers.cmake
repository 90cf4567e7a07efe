# The layers of the tree. Each folder is one library, declared in the folder's CMakeLists.txt with
# zq_library(), which names the libraries it uses; read together, those lines are the layer
# diagram. A build check refuses an `#include "FOLDER/..."` of a project folder whose library the
# including folder does not name itself.

# zq_library(NAME SOURCES file... [USES library...]): the library zq_NAME of the current folder.
function(zq_library name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES;USES")
  set(target zq_${name})
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_USES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY ZQ_FOLDER_OF_${target} ${folder})
  set_property(GLOBAL PROPERTY ZQ_USES_OF_${target} ${L_USES})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  zq_check_includes(${target} "${folder}" "${L_USES}" ${L_SOURCES} ${headers})
endfunction()

# zq_tests(SOURCES file... [USES library...]): the unit tests of the current folder, built into
# the one test program zq_unit_tests. They may include their folder's headers, those of the
# libraries named, and the shared test support (tests/).
function(zq_tests)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "" "SOURCES;USES")
  if(NOT ZQ_BUILD_TESTS)
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" id ${folder})
  set(sources)
  foreach(source IN LISTS T_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZQ_UNIT_TEST_SOURCES ${sources})
  set_property(GLOBAL APPEND PROPERTY ZQ_UNIT_TEST_LIBRARIES ${T_USES})
  zq_check_includes(zq_${id}_tests "${folder}" "${T_USES};zq_test_support" ${sources})
  set_property(GLOBAL APPEND PROPERTY ZQ_INCLUDE_CHECKS zq_${id}_tests_includes)
endfunction()

# The check of one library's includes: it runs when one of `files` changes, and the library is
# built only after it has passed.
function(zq_check_includes target folder uses)
  set(allowed ${folder})
  foreach(library IN LISTS uses)
    get_property(used GLOBAL PROPERTY ZQ_FOLDER_OF_${library})
    if(library STREQUAL "zq_test_support")
      set(used tests)
    endif()
    if(used)
      list(APPEND allowed ${used})
    endif()
  endforeach()
  set(files ${ARGN})
  list(FILTER files EXCLUDE REGEX "^\\$<")
  set(absolute)
  foreach(file IN LISTS files)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND absolute ${file})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes)
  string(REPLACE ";" "," allowed_text "${allowed}")
  string(REPLACE ";" "," files_text "${absolute}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DTARGET=${target}
            "-DALLOWED=${allowed_text}" "-DFILES=${files_text}" -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check-includes.cmake
    DEPENDS ${absolute} ${PROJECT_SOURCE_DIR}/cmake/check-includes.cmake
    COMMENT "Includes of ${target}")
  add_custom_target(${target}_includes DEPENDS ${stamp})
  if(TARGET ${target})
    add_dependencies(${target} ${target}_includes)
  endif()
endfunction()
