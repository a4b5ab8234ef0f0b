# Finds the ONNX Runtime that scripts/bootstrap unpacks into .deps/onnxruntime and
# makes it the imported target OnnxRuntime::OnnxRuntime. The library is copied beside
# the executables so that RPATH $ORIGIN finds it.
set(OnnxRuntime_ROOT ${CMAKE_SOURCE_DIR}/.deps/onnxruntime CACHE PATH "ONNX Runtime folder")

find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_c_api.h PATHS ${OnnxRuntime_ROOT}/include NO_DEFAULT_PATH)
find_file(OnnxRuntime_LIBRARY libonnxruntime.so.1 PATHS ${OnnxRuntime_ROOT}/lib NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR)

if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::OnnxRuntime)
  file(MAKE_DIRECTORY ${VANTRA_BIN_DIR})
  file(COPY ${OnnxRuntime_LIBRARY} DESTINATION ${VANTRA_BIN_DIR})
  add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED)
  set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
    IMPORTED_LOCATION ${VANTRA_BIN_DIR}/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${OnnxRuntime_INCLUDE_DIR})
endif()
