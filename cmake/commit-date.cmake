# The date that the man pages and the Debian changelog carry, the same in every build of one
# commit: $SOURCE_DATE_EPOCH when it is set (a build that fixes its own), otherwise the time of
# the last commit of the source tree SOURCE; CMake's string(TIMESTAMP) reads it from there.
# Without either (a tree without git) it is the time of the build.
# zq_commit_date(VARIABLE FORMAT): VARIABLE set to the date in FORMAT of string(TIMESTAMP).
function(zq_commit_date variable format)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    endif()
  endif()
  string(TIMESTAMP date "${format}" UTC)
  set(${variable} "${date}" PARENT_SCOPE)
endfunction()

# zq_gzip(IN OUT): OUT, IN compressed as Debian wants it: gzip -9n (no name, no time in it), so
# that the same page gives the same bytes.
function(zq_gzip in out)
  execute_process(COMMAND gzip -9n -c "${in}" OUTPUT_FILE "${out}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${in}")
  endif()
endfunction()
