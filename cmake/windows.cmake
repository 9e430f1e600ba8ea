# The Windows build: a console program that needs no DLL beyond what Windows
# ships, so it links everything statically, and ships without symbols.
if(WIN32)
  target_link_options(flagwipe PRIVATE -static -s)
  # Test programs built after this point link statically as well, so Wine
  # needs no path to MinGW's runtime DLLs.
  add_link_options(-static)

  if(FLAGWIPE_TESTS)
    # Starts a program with an exact command-line text, which Wine's own
    # start-up would rebuild from words.
    add_executable(flagwipe_launch tests/wine/launch.cpp)
  endif()
endif()
