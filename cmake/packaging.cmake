# Packages made by CPack from the install rules: a Debian package of the
# Linux build (cpack -G DEB) and a zip of the Windows build (cpack -G ZIP).
# Both take their version from project().
set(CPACK_PACKAGE_NAME flagwipe)
set(CPACK_PACKAGE_VENDOR "${FLAGWIPE_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The Linux binary is stripped here; the exe is linked stripped already, and
# a second strip would give the zip other bytes than the exe that was tested.
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
# Built packages stay out of the build tree's top, next to nothing else.
set(CPACK_OUTPUT_FILE_PREFIX packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME flagwipe-${PROJECT_VERSION}-win32)
else()
  set(FLAGWIPE_DEB_MAINTAINER "FLAGWIPE developers <flagwipe@example.org>"
      CACHE STRING "Maintainer field and changelog signature of the Debian package")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FLAGWIPE_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies come from what the binary links, through dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "flagwipe makes sure that no file or directory under a given directory keeps
the read-only, hidden, system or archive attribute. On Linux it reads them
from the mode bits, from the user.DOSATTRIB value that Samba and Wine keep,
and from the NTFS attribute word on ntfs-3g volumes, and clears them in each.
Links are never followed and every change is made on the examined entry.")
  # The package alone gets Debian's documentation layout: compressed manual
  # page and changelog, and the licence as the copyright file.
  set(CPACK_CUSTOM_INSTALL_VARIABLES FLAGWIPE_DEBIAN_LAYOUT=ON)
  install(CODE "set(FLAGWIPE_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(FLAGWIPE_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
set(FLAGWIPE_VERSION \"${PROJECT_VERSION}\")
set(FLAGWIPE_DEB_MAINTAINER \"${FLAGWIPE_DEB_MAINTAINER}\")")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/debian-layout.cmake)
endif()

include(CPack)
