# The libraries the build needs, each found once for every target as a global imported
# target Kelvra::<NAME>. A missing one stops the configuration naming the package that
# provides it (tools/install-system-packages.sh installs the Debian ones).

# Stops the configuration: WHAT is missing; DEBIAN, FEDORA and HOMEBREW name its package.
function(kelvra_missing_dependency what debian fedora homebrew)
  set(elsewhere "Fedora: ${fedora}")
  if(homebrew)
    string(APPEND elsewhere ", Homebrew: ${homebrew}")
  endif()
  message(FATAL_ERROR "${what} was not found. Install its development package: "
    "on Debian or Ubuntu `apt-get install ${debian}` (or run tools/install-system-packages.sh); "
    "elsewhere usually ${elsewhere}.")
endfunction()

# A library that pkg-config describes: kelvra_pkg_config_dependency(NAME WHAT DEBIAN FEDORA
# HOMEBREW MODULES...).
function(kelvra_pkg_config_dependency name what debian fedora homebrew)
  pkg_check_modules(${name} QUIET IMPORTED_TARGET GLOBAL ${ARGN})
  if(NOT ${name}_FOUND)
    kelvra_missing_dependency("${what} (pkg-config: ${ARGN})" "${debian}" "${fedora}" "${homebrew}")
  endif()
  add_library(Kelvra::${name} ALIAS PkgConfig::${name})
  # pkg-config names each module's version apart when there are several.
  list(GET ARGN 0 first_module)
  message(STATUS "Found ${what} ${${name}_VERSION}${${name}_${first_module}_VERSION}: "
                 "${${name}_LINK_LIBRARIES}")
endfunction()

# A library without pkg-config data: its library file LIBRARY and its header HEADER.
function(kelvra_plain_dependency name what debian fedora homebrew library header)
  find_library(${name}_LIBRARY ${library})
  find_path(${name}_INCLUDE_DIR ${header})
  if(NOT ${name}_LIBRARY OR NOT ${name}_INCLUDE_DIR)
    kelvra_missing_dependency("${what} (lib${library}.so, ${header})" "${debian}" "${fedora}" "${homebrew}")
  endif()
  add_library(Kelvra::${name} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Kelvra::${name} PROPERTIES
    IMPORTED_LOCATION "${${name}_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${${name}_INCLUDE_DIR}")
  message(STATUS "Found ${what}: ${${name}_LIBRARY}")
endfunction()

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  kelvra_missing_dependency("pkg-config" pkg-config pkgconf pkgconf)
endif()

kelvra_pkg_config_dependency(ICU "ICU (word and sentence boundaries)"
  libicu-dev libicu-devel icu4c icu-uc icu-i18n)
kelvra_pkg_config_dependency(RE2 "RE2 (rule patterns)" libre2-dev re2-devel re2 re2)
kelvra_pkg_config_dependency(PCRE2 "PCRE2 (range searches of Python rule actions)"
  libpcre2-dev pcre2-devel pcre2 libpcre2-8)
kelvra_plain_dependency(STEMMER "Snowball's libstemmer (stemmers)"
  libstemmer-dev libstemmer-devel "" stemmer libstemmer.h)
kelvra_plain_dependency(CLD2 "CLD2 (language identification)"
  libcld2-dev cld2-devel "" cld2 cld2/public/compact_lang_det.h)

find_package(nlohmann_json 3.11 QUIET)
if(NOT nlohmann_json_FOUND)
  kelvra_missing_dependency("nlohmann/json >= 3.11 (CMake package nlohmann_json)"
    nlohmann-json3-dev json-devel nlohmann-json)
endif()
message(STATUS "Found nlohmann/json ${nlohmann_json_VERSION}")

if(KELVRA_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    kelvra_missing_dependency("GoogleTest (the C++ tests)" libgtest-dev gtest-devel googletest)
  endif()
  message(STATUS "Found GoogleTest ${GTest_VERSION}")
endif()
