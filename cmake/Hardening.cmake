# Debian's hardening flags for builds without a sanitizer (the default preset, which
# scripts/package packs): what `dpkg-buildflags` gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all
# (stack protector and stack clash protection, fortified libc calls, format checks, read-only
# relocations bound at start; the compiler makes position-independent executables already).
# The preset still chooses optimisation and debug information, so -g and -O are left out, as are
# the prefix maps (they name the source folder, which would part the ccache of worktrees) and
# -Wdate-time (reproducibility, not hardening). Sanitizer builds keep their own instrumentation.
if(NOT VANTRA_SANITIZE STREQUAL "")
  return()
endif()
find_program(VANTRA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VANTRA_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: the programs are built without Debian's hardening flags")
  return()
endif()

function(vantra_hardening_flags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${VANTRA_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-g|^-O|-prefix-map=|^-Wdate-time$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

vantra_hardening_flags(CPPFLAGS _hardening_cpp)
vantra_hardening_flags(CFLAGS _hardening_c)
vantra_hardening_flags(CXXFLAGS _hardening_cxx)
vantra_hardening_flags(LDFLAGS _hardening_ld)
# Fortified calls need optimisation: a build without it would warn on every file.
list(TRANSFORM _hardening_cpp REPLACE "^(-D_FORTIFY_SOURCE=.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
add_compile_options(${_hardening_cpp} "$<$<COMPILE_LANGUAGE:C>:${_hardening_c}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${_hardening_cxx}>")
add_link_options(${_hardening_ld})
message(STATUS "Debian hardening flags: ${_hardening_cpp} ${_hardening_cxx} ${_hardening_ld}")
