cmake_minimum_required(VERSION 3.25)
# Writes the header OUT, which holds the text of source files as string constants in namespace
# zq::embedded: TEXTS is a list, separated by commas, of NAME=FILE, and each FILE becomes
# `inline constexpr char NAME[]`, byte for byte. Run by the build (tools/zqcc/CMakeLists.txt), so
# that the constants follow every change of their files.
string(REPLACE "," ";" texts "${TEXTS}")
set(out "// Made by cmake/embed-text.cmake at build time: do not edit.\n#pragma once\n\n")
string(APPEND out "namespace zq::embedded {\n")
foreach(entry IN LISTS texts)
  string(FIND "${entry}" "=" equals)
  string(SUBSTRING "${entry}" 0 ${equals} name)
  math(EXPR start "${equals} + 1")
  string(SUBSTRING "${entry}" ${start} -1 file)
  file(READ "${file}" text)
  if(text MATCHES "\r")
    message(FATAL_ERROR "${file}: a carriage return; the embedded text has line feeds only")
  endif()
  # One string literal a line: backslashes, quotes and question marks (no trigraph can form)
  # escaped, each line feed written as \n at the end of its line's literal.
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "?" "\\?" text "${text}")
  string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
  file(RELATIVE_PATH shown ${ROOT} ${file})
  string(APPEND out "\n// ${shown}\ninline constexpr char ${name}[] =\n    \"${text}\\n\";\n")
endforeach()
string(APPEND out "\n}  // namespace zq::embedded\n")
file(WRITE "${OUT}" "${out}")
