# Warnings every target of ours builds with. They are errors only where asked for: the
# presets (and so CI) turn VANTRA_WERROR on; a plain user build never fails on a warning
# that a newer or other compiler invents.
option(VANTRA_WERROR "Treat warnings as errors" OFF)
add_library(vantra_warnings INTERFACE)
target_compile_options(vantra_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>
  $<$<AND:$<COMPILE_LANGUAGE:CXX,C>,$<C_COMPILER_ID:GNU>>:-Wshadow=local>
  $<$<BOOL:${VANTRA_WERROR}>:-Werror>)
