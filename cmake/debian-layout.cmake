# Install step of the Debian package only (FLAGWIPE_DEBIAN_LAYOUT is set by
# CPack's DEB run): gzips the manual page, writes changelog.gz in Debian's
# changelog format from CHANGELOG.md, and the licence as copyright.
if(NOT FLAGWIPE_DEBIAN_LAYOUT)
  return()
endif()

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(docdir "${root}/${FLAGWIPE_DOCDIR}")
set(source "${CMAKE_CURRENT_LIST_DIR}/..")

function(gzip_in_place file)
  # -n keeps the name and time out, so the same input gives the same bytes.
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

gzip_in_place("${root}/${FLAGWIPE_MANDIR}/man1/flagwipe.1")

# Each "## <version> - <date>" section becomes an entry, each "- " item a
# "  * " item; continuation lines follow it, indented.
file(STRINGS "${source}/CHANGELOG.md" lines)
set(debian "")
set(version "")
set(newest "")
macro(close_entry)
  if(NOT version STREQUAL "")
    execute_process(COMMAND date -u -R -d "${date}" OUTPUT_VARIABLE stamp
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR stamp STREQUAL "")
      message(FATAL_ERROR "CHANGELOG.md: bad date ${date} for ${version}")
    endif()
    string(APPEND debian "\n -- ${FLAGWIPE_DEB_MAINTAINER}  ${stamp}\n\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) - ([0-9]+-[0-9]+-[0-9]+)$")
    close_entry()
    set(version "${CMAKE_MATCH_1}")
    set(date "${CMAKE_MATCH_2}")
    if(newest STREQUAL "")
      set(newest "${version}")
    endif()
    string(APPEND debian "flagwipe (${version}) unstable; urgency=medium\n\n")
  elseif(NOT version STREQUAL "" AND line MATCHES "^- (.*)$")
    string(APPEND debian "  * ${CMAKE_MATCH_1}\n")
  elseif(NOT version STREQUAL "" AND line MATCHES "^  +(.*)$")
    string(APPEND debian "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
close_entry()
if(NOT newest STREQUAL FLAGWIPE_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest version is '${newest}', "
                      "the project's is ${FLAGWIPE_VERSION}")
endif()
file(WRITE "${docdir}/changelog" "${debian}")
gzip_in_place("${docdir}/changelog")

file(COPY_FILE "${source}/LICENSE" "${docdir}/copyright")

# The binary is built fortified, yet imports no *_chk call, which lintian
# takes for an unfortified build: the calls it looks for either have sizes
# the compiler proves safe (poll on one pollfd) or write to a buffer whose
# size only the run knows (getcwd into a growing string), and neither kind
# is checked at run time. tests/package/hardening.sh checks the build for
# the fortified entry points it does use, or, where it uses none, the flags
# its objects were compiled with.
set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(WRITE "${overrides}/flagwipe"
     "# Built fortified: each call lintian looks for has a size proven safe when\n"
     "# compiled, or a buffer whose size only the run knows.\n"
     "flagwipe: hardening-no-fortify-functions [usr/bin/flagwipe]\n")

# What is written here takes the packager's umask, and the copyright file
# the mode of the checkout's LICENSE; the package's modes must not.
file(CHMOD "${docdir}/changelog.gz" "${docdir}/copyright" "${overrides}/flagwipe"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD "${root}/share/lintian" "${overrides}"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
