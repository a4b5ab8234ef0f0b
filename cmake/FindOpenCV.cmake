# Debian 12 splits OpenCV into per-module -dev packages, and only the meta package (which
# pulls in every contrib module and VTK) ships OpenCVConfig.cmake. This module finds the
# installed modules directly and offers the same imported targets: opencv_core, opencv_dnn, ...
#   find_package(OpenCV REQUIRED COMPONENTS core imgproc dnn)
find_path(OpenCV_INCLUDE_DIR opencv2/core/version.hpp PATH_SUFFIXES opencv4)

if(OpenCV_INCLUDE_DIR AND EXISTS ${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp)
  file(STRINGS ${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp _cv_ver REGEX "#define CV_VERSION_(MAJOR|MINOR|REVISION) ")
  foreach(part MAJOR MINOR REVISION)
    string(REGEX MATCH "CV_VERSION_${part} +[0-9]+" _m "${_cv_ver}")
    string(REGEX REPLACE "CV_VERSION_${part} +" "" OpenCV_VERSION_${part} "${_m}")
  endforeach()
  set(OpenCV_VERSION ${OpenCV_VERSION_MAJOR}.${OpenCV_VERSION_MINOR}.${OpenCV_VERSION_REVISION})
endif()

if(NOT OpenCV_FIND_COMPONENTS)
  set(OpenCV_FIND_COMPONENTS core)
endif()

set(OpenCV_LIBS)
set(_cv_required OpenCV_INCLUDE_DIR)
foreach(comp IN LISTS OpenCV_FIND_COMPONENTS)
  find_library(OpenCV_${comp}_LIBRARY opencv_${comp})
  if(OpenCV_${comp}_LIBRARY)
    set(OpenCV_${comp}_FOUND TRUE)
    if(NOT TARGET opencv_${comp})
      add_library(opencv_${comp} SHARED IMPORTED)
      set_target_properties(opencv_${comp} PROPERTIES
        IMPORTED_LOCATION ${OpenCV_${comp}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${OpenCV_INCLUDE_DIR})
    endif()
    list(APPEND OpenCV_LIBS opencv_${comp})
  endif()
  if(OpenCV_FIND_REQUIRED_${comp})
    list(APPEND _cv_required OpenCV_${comp}_LIBRARY)
  endif()
endforeach()
set(OpenCV_INCLUDE_DIRS ${OpenCV_INCLUDE_DIR})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV REQUIRED_VARS ${_cv_required} VERSION_VAR OpenCV_VERSION
                                  HANDLE_COMPONENTS)
