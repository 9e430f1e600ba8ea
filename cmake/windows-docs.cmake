# Writes README.txt (packaging/windows/README.txt, the notes for a Windows
# user, with its version filled in) and LICENSE.txt into OUT, both with the
# CR LF line ends that Notepad wants. The sources keep LF, as every source
# in the tree does.
# Usage: cmake -DSOURCE=<tree> -DOUT=<dir> -DVERSION=<version> -P windows-docs.cmake
file(READ "${SOURCE}/packaging/windows/README.txt" text)
string(CONFIGURE "${text}" text @ONLY)
file(READ "${SOURCE}/LICENSE" licence)
foreach(name text licence)
  string(REPLACE "\r\n" "\n" ${name} "${${name}}")
  string(REPLACE "\n" "\r\n" ${name} "${${name}}")
endforeach()
file(WRITE "${OUT}/README.txt" "${text}")
file(WRITE "${OUT}/LICENSE.txt" "${licence}")
