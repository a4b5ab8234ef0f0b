# VANTRA_SANITIZE: "" (none), "address" (ASan + UBSan) or "thread" (TSan).
set(VANTRA_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
set_property(CACHE VANTRA_SANITIZE PROPERTY STRINGS "" address thread)

if(VANTRA_SANITIZE STREQUAL "address")
  set(_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(VANTRA_SANITIZE STREQUAL "thread")
  set(_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VANTRA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTRA_SANITIZE must be empty, address or thread")
endif()

if(_san_flags)
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
endif()
