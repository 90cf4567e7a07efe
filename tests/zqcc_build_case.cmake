# zqcc --build end to end: builds the program of FILE into a folder whose name holds a blank and
# a quote, with COMPILER as CXX, then checks the built program: with --no-pause its exact stdout
# (EXPECTED_OUT, what zqrun writes for FILE), no stderr and status 0; with another argument its
# usage message and status 255.
file(REMOVE_RECURSE "${WORKDIR}")
set(folder "${WORKDIR}/a folder 'with' blanks")
file(MAKE_DIRECTORY "${folder}")
set(program "${folder}/prog")
set(ENV{CXX} "${COMPILER}")
execute_process(COMMAND "${ZQCC}" --build -o "${program}" "${FILE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zqcc --build: exit status ${status}")
endif()

execute_process(COMMAND "${program}" --no-pause OUTPUT_FILE "${WORKDIR}/stdout"
  ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ "${WORKDIR}/stdout" got HEX)
file(READ "${EXPECTED_OUT}" wanted HEX)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT got STREQUAL wanted)
  message(FATAL_ERROR "prog --no-pause: status ${status}, stderr '${err}', stdout as expected: "
                      "${got} STREQUAL ${wanted}")
endif()

execute_process(COMMAND "${program}" --pause OUTPUT_VARIABLE out ERROR_VARIABLE err
  RESULT_VARIABLE status)
if(NOT status EQUAL 255 OR NOT out STREQUAL "" OR NOT err STREQUAL "usage: ${program} [--no-pause]\n")
  message(FATAL_ERROR "prog --pause: status ${status}, stdout '${out}', stderr '${err}'")
endif()
