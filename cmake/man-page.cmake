# Makes the man page OUT from the reference IN (docs/TOOL.md) with go-md2man (GO_MD2MAN), and
# OUT.gz, the page that is installed. The reference's title line "# TOOL(1)" becomes the title
# block that go-md2man turns into the page's header: name, section, the date of the last commit
# of the tree SOURCE (cmake/commit-date.cmake) and the version of the system in the footer. The
# page hyphenates no word.
include(${CMAKE_CURRENT_LIST_DIR}/commit-date.cmake)
zq_commit_date(date "%Y-%m-%d")
file(READ "${IN}" text)
if(NOT text MATCHES "^# ([A-Za-z0-9_-]+)\\(([1-9])\\)\n")
  message(FATAL_ERROR "${IN}: the first line must be the title '# TOOL(1)'")
endif()
set(name "${CMAKE_MATCH_1}")
set(section "${CMAKE_MATCH_2}")
string(FIND "${text}" "\n" end)
string(SUBSTRING "${text}" ${end} -1 text)
string(PREPEND text "% ${name} ${section} \"${date}\" \"zqrun ${VERSION}\" \"zqrun manual\"")
file(WRITE "${OUT}.md" "${text}")
execute_process(COMMAND "${GO_MD2MAN}" -in "${OUT}.md" -out "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "go-md2man failed on ${IN}")
endif()
# No word is hyphenated at a line's end: the pages are full of options, cells and messages, and
# `--cy-` `cles` reads as another option. go-md2man's own .nh stands before .TH, which turns
# hyphenation on again, so it goes after it as well.
file(READ "${OUT}" page)
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n" page "${page}")
file(WRITE "${OUT}" "${page}")
zq_gzip("${OUT}" "${OUT}.gz")
