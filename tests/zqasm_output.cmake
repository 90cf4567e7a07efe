# zqasm -o: the file it writes is the program file byte for byte; with an error it makes no file
# and leaves an old one as it was; neither writes anything on standard output.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")

function(run_zqasm expected_status)
  execute_process(COMMAND ${EMULATOR} "${ZQASM}" ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT "${status}" STREQUAL "${expected_status}" OR NOT out STREQUAL "")
    message(FATAL_ERROR "zqasm ${ARGN}: status ${status}, stdout '${out}', stderr '${err}'")
  endif()
endfunction()

function(expect_file path)
  file(READ "${path}" got HEX)
  file(READ "${EXPECTED}" wanted HEX)
  if(NOT got STREQUAL wanted)
    message(FATAL_ERROR "${path} differs from ${EXPECTED}")
  endif()
endfunction()

run_zqasm(0 -o "${WORKDIR}/good.int" "${SOURCE}")
expect_file("${WORKDIR}/good.int")
run_zqasm(1 -o "${WORKDIR}/bad.int" "${BAD}")
if(EXISTS "${WORKDIR}/bad.int")
  message(FATAL_ERROR "an error left an output file")
endif()
run_zqasm(1 "--output=${WORKDIR}/good.int" "${BAD}")
expect_file("${WORKDIR}/good.int")
file(GLOB left "${WORKDIR}/*")
list(LENGTH left count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "files left behind: ${left}")
endif()
