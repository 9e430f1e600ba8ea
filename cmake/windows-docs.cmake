# Writes README.txt (the README's "On Windows" section, under a title) and
# LICENSE.txt into OUT, both with CR LF line ends.
# Usage: cmake -DSOURCE=<tree> -DOUT=<dir> -DVERSION=<version> -P windows-docs.cmake
file(READ "${SOURCE}/README.md" readme)
string(FIND "${readme}" "\n## On Windows\n" start)
if(start LESS 0)
  message(FATAL_ERROR "README.md has no \"## On Windows\" section")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${readme}" ${start} -1 section)
# The section runs to the next second-level heading, or to the end.
string(FIND "${section}" "\n## " end)
if(end GREATER 0)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${section}" 0 ${end} section)
endif()
string(REGEX REPLACE "^## On Windows\n+" "" section "${section}")
string(REGEX REPLACE "\n+$" "\n" section "${section}")

set(text "FLAGWIPE ${VERSION} for Windows\n\n${section}\nLICENSE.txt holds the licence.\n")
file(READ "${SOURCE}/LICENSE" licence)
foreach(name text licence)
  string(REPLACE "\r\n" "\n" ${name} "${${name}}")
  string(REPLACE "\n" "\r\n" ${name} "${${name}}")
endforeach()
file(WRITE "${OUT}/README.txt" "${text}")
file(WRITE "${OUT}/LICENSE.txt" "${licence}")
