# Warnings every target of ours builds with.
option(VANTRA_WERROR "Treat warnings as errors" ON)
add_library(vantra_warnings INTERFACE)
target_compile_options(vantra_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers>
  $<$<BOOL:${VANTRA_WERROR}>:-Werror>)
