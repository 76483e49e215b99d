# What makes the build faster: ccache when it is installed, and pybind11 precompiled for the
# bindings, whose every file includes it. The engine and the tests get no precompiled
# header: with nlohmann/json or GoogleTest precompiled, GCC 12 at -O3 inlines differently
# and reports a false -Warray-bounds inside std::string, which -Werror makes fatal.

# ccache (Debian's `ccache`) in front of the compiler, unless the caller chose a launcher.
option(KELVRA_USE_CCACHE "Compile through ccache when it is installed" ON)
find_program(KELVRA_CCACHE ccache)
if(KELVRA_USE_CCACHE AND KELVRA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The sloppiness lets ccache cache the files that get a precompiled header.
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${KELVRA_CCACHE})
endif()

option(KELVRA_PRECOMPILED_HEADERS "Precompile the heavy headers of the targets that include them widely" ON)

# Precompiles HEADERS for TARGET; every file of the target gets them first.
function(kelvra_precompile_headers target)
  if(KELVRA_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER -1 _kelvra_launcher)
else()
  set(_kelvra_launcher "none (installing ccache speeds up rebuilds)")
endif()
message(STATUS "Compiler launcher: ${_kelvra_launcher}; precompiled headers: ${KELVRA_PRECOMPILED_HEADERS}")
