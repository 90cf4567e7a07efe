# Makes the man page OUT from the reference IN (docs/TOOL.md) with go-md2man (GO_MD2MAN).
# The reference's title line "# TOOL(1)" becomes the title block that go-md2man turns into the
# page's header: name, section, and the version of the system in the footer.
file(READ "${IN}" text)
if(NOT text MATCHES "^# ([A-Za-z0-9_-]+)\\(([1-9])\\)\n")
  message(FATAL_ERROR "${IN}: the first line must be the title '# TOOL(1)'")
endif()
set(name "${CMAKE_MATCH_1}")
set(section "${CMAKE_MATCH_2}")
string(FIND "${text}" "\n" end)
string(SUBSTRING "${text}" ${end} -1 text)
string(PREPEND text "% ${name} ${section} \"\" \"zqrun ${VERSION}\" \"zqrun manual\"")
file(WRITE "${OUT}.md" "${text}")
execute_process(COMMAND "${GO_MD2MAN}" -in "${OUT}.md" -out "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "go-md2man failed on ${IN}")
endif()
