# One sanitizer flavour for the whole build tree.
if(KORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVANE_SANITIZE must be empty, address or thread")
endif()

# With the sanitizers' instrumentation GCC's flow analysis reports reads of
# uninitialised memory that do not happen (a std::optional of a std::variant holding a
# std::string, moved out); the plain build keeps the warning, and the sanitizers check
# the reads themselves at run time.
if(NOT KORVANE_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
