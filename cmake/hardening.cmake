# The compiler and linker protections that distributions build such tools
# with. They go in front of CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS, so
# that whatever the caller gives (CXXFLAGS and LDFLAGS, as dpkg-buildflags
# sets them, or -DCMAKE_CXX_FLAGS=...) comes later on the line and wins.
# Every build type gets them, the default one too: what a packager builds is
# what users run, whatever type it names. The sanitizer and fuzz builds get
# none, since their runtime does the checking and fortified calls would
# hide accesses from it.
option(FLAGWIPE_HARDEN "Build with stack protector, fortified calls, PIE and full RELRO" ON)
if(NOT FLAGWIPE_HARDEN OR FLAGWIPE_SANITIZE OR FLAGWIPE_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

if(WIN32)
  # The loader gives the exe ASLR and DEP (DYNAMIC_BASE and NX_COMPAT are
  # on by default), and Windows probes every new stack page. MinGW's stack
  # protector is left out: its libssp seeds the canary through ADVAPI32,
  # an import beyond the three the exe may have.
  return()
endif()

set(compile "-fstack-protector-strong")
check_cxx_compiler_flag(-fstack-clash-protection FLAGWIPE_HAS_STACK_CLASH)
if(FLAGWIPE_HAS_STACK_CLASH)
  string(APPEND compile " -fstack-clash-protection")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  check_cxx_compiler_flag(-fcf-protection FLAGWIPE_HAS_CF_PROTECTION)
  if(FLAGWIPE_HAS_CF_PROTECTION)
    string(APPEND compile " -fcf-protection")
  endif()
endif()
string(APPEND compile " -fPIE")
set(link "-pie -Wl,-z,relro,-z,now")

# Fortified calls need the optimiser: without it glibc warns and checks
# nothing. A caller whose flags name _FORTIFY_SOURCE (dpkg-buildflags puts
# it in CPPFLAGS, which a Debian build adds to CXXFLAGS) decides the level;
# a second definition would be warned about as a redefinition. -U first,
# for compilers that define a level of their own.
string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
set(caller "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
if((type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$" OR caller MATCHES "(^| )-O([1-9sgz]|fast)?( |$)")
   AND NOT caller MATCHES "_FORTIFY_SOURCE")
  # Level 3 needs GCC 12 or clang 9 and glibc 2.34; elsewhere glibc warns
  # that it falls back, so the fallback is chosen here instead.
  set(CMAKE_REQUIRED_FLAGS "-O2 -Werror -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles(
    "#include <cstring>
     int main(int argc, char **argv) { char b[4]; std::strcpy(b, argv[argc - 1]); return b[0]; }"
    FLAGWIPE_HAS_FORTIFY3)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  if(FLAGWIPE_HAS_FORTIFY3)
    string(APPEND compile " -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  else()
    string(APPEND compile " -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
  endif()
endif()

string(PREPEND CMAKE_CXX_FLAGS "${compile} ")
string(PREPEND CMAKE_EXE_LINKER_FLAGS "${link} ")
