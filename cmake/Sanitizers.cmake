# VANTRA_SANITIZE: "" (none), "address" (ASan + UBSan), "thread" (TSan) or "fuzz" (ASan + UBSan
# with libFuzzer's coverage hooks; clang only; the fuzz targets under fuzz/ join the build).
set(VANTRA_SANITIZE "" CACHE STRING "Sanitizer build: address, thread or fuzz")
set_property(CACHE VANTRA_SANITIZE PROPERTY STRINGS "" address thread fuzz)

if(VANTRA_SANITIZE STREQUAL "address")
  set(_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(VANTRA_SANITIZE STREQUAL "thread")
  set(_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(VANTRA_SANITIZE STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANTRA_SANITIZE=fuzz needs clang (the fuzz preset selects it)")
  endif()
  set(_san_flags -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
elseif(NOT VANTRA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTRA_SANITIZE must be empty, address, thread or fuzz")
endif()

if(_san_flags)
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
endif()

# Clang links its sanitizer runtimes into executables only: a shared library cannot insist on
# resolving every symbol at its own link, and a C program linked by clang needs the C++ part
# of the runtimes that our C++ libraries use.
set(VANTRA_NO_UNDEFINED -Wl,--no-undefined)
if(_san_flags AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VANTRA_NO_UNDEFINED)
  add_link_options(-fsanitize-link-c++-runtime -lstdc++)
endif()
