# zqcc end to end: builds the program of FILE into a folder whose name holds blanks and quotes,
# then checks the built program: with --no-pause its exact stdout (EXPECTED_OUT, what zqrun
# writes for FILE), no stderr and status 0; with another argument its usage message and status
# 255. Natively through zqcc --build with COMPILER as CXX; with EMULATOR (a Windows zqcc under
# Wine), zqcc writes the unit under the emulator, COMPILER (the cross compiler) builds it here
# with the warnings as errors, and the program runs under the emulator. With FLAGS_CHECK (native
# only), CXX is the compiler with an argument of its own and CXXFLAGS two flags that write a
# dependency file, which must then exist: both are split into words at their blanks.
file(REMOVE_RECURSE "${WORKDIR}")
set(folder "${WORKDIR}/a folder 'with' blanks")
file(MAKE_DIRECTORY "${folder}")
if(EMULATOR)
  set(program "${folder}/prog.exe")
  execute_process(COMMAND ${EMULATOR} "${ZQCC}" -o "${folder}/prog.cc" "${FILE}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zqcc -o: exit status ${status}")
  endif()
  execute_process(COMMAND "${COMPILER}" -O2 -Wall -Wextra -Wpedantic -Werror -static
                          -o "${program}" "${folder}/prog.cc"
    RESULT_VARIABLE status)
else()
  set(program "${folder}/prog")
  set(ENV{CXX} "${COMPILER}")
  if(FLAGS_CHECK)
    set(ENV{CXX} "${COMPILER} -std=c++17")
    set(ENV{CXXFLAGS} " -MD\t-MF ${WORKDIR}/prog.d ")
  endif()
  execute_process(COMMAND "${ZQCC}" --build -o "${program}" "${FILE}" RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the build: exit status ${status}")
endif()
if(FLAGS_CHECK AND NOT EXISTS "${WORKDIR}/prog.d")
  message(FATAL_ERROR "CXXFLAGS did not reach the compiler: no ${WORKDIR}/prog.d")
endif()

execute_process(COMMAND ${EMULATOR} "${program}" --no-pause OUTPUT_FILE "${WORKDIR}/stdout"
  ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ "${WORKDIR}/stdout" got HEX)
file(READ "${EXPECTED_OUT}" wanted HEX)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT got STREQUAL wanted)
  message(FATAL_ERROR "prog --no-pause: status ${status}, stderr '${err}', stdout as expected: "
                      "${got} STREQUAL ${wanted}")
endif()

execute_process(COMMAND ${EMULATOR} "${program}" --pause OUTPUT_VARIABLE out ERROR_VARIABLE err
  RESULT_VARIABLE status)
if(NOT status EQUAL 255 OR NOT out STREQUAL "" OR
   NOT err MATCHES "^usage: [^\n]*prog(\\.exe)? \\[--no-pause\\]\r?\n$")
  message(FATAL_ERROR "prog --pause: status ${status}, stdout '${out}', stderr '${err}'")
endif()
