# ccache (Debian's `ccache`) in front of the compiler when it is installed, unless the caller
# chose a launcher: a rebuild of files compiled before, in any build tree of the same
# source folder, takes them from its cache.
option(KELVRA_USE_CCACHE "Compile through ccache when it is installed" ON)
find_program(KELVRA_CCACHE ccache)
if(KELVRA_USE_CCACHE AND KELVRA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${KELVRA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KELVRA_CCACHE})
endif()
if(CMAKE_CXX_COMPILER_LAUNCHER)
  message(STATUS "Compiler launcher: ${CMAKE_CXX_COMPILER_LAUNCHER}")
else()
  message(STATUS "Compiler launcher: none (installing ccache speeds up rebuilds)")
endif()
