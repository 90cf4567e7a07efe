# Runs one command, with the file INPUT as its standard input if given, and compares its exact
# stdout bytes, its stderr and its exit status with what is expected. With CRLF, every line feed of the expected texts is CR LF, as a Windows
# program's text-mode streams write it; a lone carriage return stays as it is.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
set(args)
if(ARGC GREATER 0)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    list(APPEND args "${ARG${i}}")
  endforeach()
endif()
set(input)
if(DEFINED INPUT)
  set(input INPUT_FILE "${INPUT}")
endif()
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${args} ${input}
  OUTPUT_FILE "${WORKDIR}/stdout" ERROR_FILE "${WORKDIR}/stderr"
  RESULT_VARIABLE status WORKING_DIRECTORY "${WORKDIR}")

set(failed FALSE)
if(NOT "${status}" STREQUAL "${STATUS}")
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
  set(failed TRUE)
endif()

# Compares the bytes of `actual` with those of `expected` (a file, or empty when not given).
function(compare what actual expected)
  set(wanted "")
  if(expected)
    file(READ "${expected}" wanted HEX)
    if(CRLF)
      # Byte by byte, so that no pair of hex digits is matched across two bytes.
      string(REGEX REPLACE "(..)" "\\1;" bytes "${wanted}")
      list(TRANSFORM bytes REPLACE "^0a$" "0d0a")
      list(JOIN bytes "" wanted)
    endif()
  endif()
  file(READ "${actual}" got HEX)
  if(NOT got STREQUAL wanted)
    file(READ "${actual}" shown LIMIT 400)
    message(SEND_ERROR "${what} differs from ${expected}; it begins:\n${shown}")
    set(failed TRUE PARENT_SCOPE)
  endif()
endfunction()

# Compares the text of `actual` with `regex` when one is given, otherwise its bytes with those of
# `expected`.
function(check what actual regex expected)
  if(regex)
    file(READ "${actual}" got)
    if(NOT got MATCHES "${regex}")
      message(SEND_ERROR "${what} '${got}' does not match '${regex}'")
      set(failed TRUE PARENT_SCOPE)
    endif()
  else()
    compare(${what} "${actual}" "${expected}")
    set(failed ${failed} PARENT_SCOPE)
  endif()
endfunction()

check(stdout "${WORKDIR}/stdout" "${EXPECTED_OUT_REGEX}" "${EXPECTED_OUT}")
check(stderr "${WORKDIR}/stderr" "${EXPECTED_ERR_REGEX}" "${EXPECTED_ERR}")
if(failed)
  message(FATAL_ERROR "${PROGRAM} ${args}: failed")
endif()
