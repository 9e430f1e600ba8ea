# The Windows build: a console program that needs no DLL beyond what Windows
# ships, so it links everything statically, and ships without symbols.
# Stripped when linked, and with no time stamp in its header, it is the
# same file from every build of the same sources, and the zip can hold the
# very file that was tested.
if(WIN32)
  target_link_options(flagwipe PRIVATE -static -s -Wl,--no-insert-timestamp)
  # Test programs built after this point link statically as well, so Wine
  # needs no path to MinGW's runtime DLLs.
  add_link_options(-static)

  if(FLAGWIPE_TESTS)
    # Starts a program with an exact command-line text, which Wine's own
    # start-up would rebuild from words.
    add_executable(flagwipe_launch tests/wine/launch.cpp)
  endif()
endif()

# What Windows shows of the program: a version resource and an application
# manifest, both filled in from project().
if(WIN32)
  enable_language(RC)
  set(FLAGWIPE_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(FLAGWIPE_VERSION4
      "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(FLAGWIPE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/flagwipe.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/flagwipe.manifest.in ${FLAGWIPE_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/flagwipe.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/flagwipe.rc @ONLY)
  target_sources(flagwipe PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/flagwipe.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/flagwipe.rc PROPERTIES
                              OBJECT_DEPENDS ${FLAGWIPE_MANIFEST})

  # The zip's notes for a Windows user and the licence, with the CR LF line
  # ends that Notepad wants.
  set(FLAGWIPE_WINDOWS_DOCS ${CMAKE_CURRENT_BINARY_DIR}/README.txt
                            ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
  add_custom_command(
    OUTPUT ${FLAGWIPE_WINDOWS_DOCS}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DOUT=${CMAKE_CURRENT_BINARY_DIR}
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/windows-docs.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
            ${CMAKE_CURRENT_LIST_DIR}/windows-docs.cmake
    COMMENT "Writing README.txt and LICENSE.txt for the Windows zip")
  add_custom_target(flagwipe_windows_docs ALL DEPENDS ${FLAGWIPE_WINDOWS_DOCS})
  install(FILES ${FLAGWIPE_WINDOWS_DOCS} DESTINATION .)
endif()
