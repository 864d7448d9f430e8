# Cross-built programs (the tests and their discovery) run under Wine, always in the
# build tree's own prefix and never in ~/.wine: tools/wine/korvane-wine prepares it
# (server first, then the COM links that Wine makes for the machine's /dev/ttyS*
# removed) before it starts a program, with Wine's heap checking: a heap error that Wine
# reports fails the test.
set(KORVANE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix for the cross-built tests")
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine/korvane-wine --heap-check
                                   ${KORVANE_WINE_PREFIX})
