include(GoogleTest)

# vantra_tsan_defaults(TARGET): in the ThreadSanitizer build, OpenCV's loops of the program
# TARGET run on their caller's thread (cmake/tsan_defaults.cpp says why).
function(vantra_tsan_defaults target)
  if(VANTRA_SANITIZE STREQUAL "thread")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/tsan_defaults.cpp)
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

# vantra_asan_defaults(TARGET): in the ASan builds (tests and fuzz targets), the program TARGET
# takes the runtime's defaults and leak suppressions of cmake/asan_defaults.cpp.
function(vantra_asan_defaults target)
  if(VANTRA_SANITIZE STREQUAL "address" OR VANTRA_SANITIZE STREQUAL "fuzz")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/asan_defaults.cpp)
    # A shared ASan runtime finds the hooks only in the dynamic symbol table.
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=__asan_default_options
                        -Wl,--export-dynamic-symbol=__lsan_default_suppressions)
  endif()
endfunction()

# vantra_test_environment(OUT NAME): the folders the test NAME and every program it starts get
# unless the test sets its own: a runtime folder and registry of the test's own under the build
# tree, and an empty stand-in for the machine's /run, /var/lib and /var/log that nothing makes,
# so no test reads or writes an installed system's folders or depends on whether they exist.
# Logs and "vantra.ini" stay beside the executable, as in a development run.
function(vantra_test_environment out name)
  set(${out} VANTRA_RUNTIME_DIR=${CMAKE_BINARY_DIR}/test-runtime/${name}
      VANTRA_REGISTRY_ROOT=${CMAKE_BINARY_DIR}/test-registry/${name}
      VANTRA_TEST_SYSTEM_ROOT=${CMAKE_BINARY_DIR}/test-machine/${name} PARENT_SCOPE)
endfunction()

# vantra_test_folders(TEST ...): the same folders for tests made with add_test.
function(vantra_test_folders)
  foreach(test IN LISTS ARGN)
    vantra_test_environment(environment ${test})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
  endforeach()
endfunction()

# vantra_test(NAME SOURCES a.cpp ... LIBS x ... [LABELS l ...] [RESOURCE_LOCK name])
# A GoogleTest executable in build/bin whose cases ctest runs one by one; cases holding the
# same resource lock never run at the same time.
function(vantra_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads vantra_warnings)
  vantra_tsan_defaults(${name})
  vantra_asan_defaults(${name})
  # The label list passes through three list expansions in the discovery scripts, each of
  # which drops one level of escaping; without it a second label is lost.
  string(REPLACE ";" "\\\\\\\\\\\\\;" labels "${T_LABELS}")
  # An empty label list would swallow the next property name, so it is left out.
  vantra_test_environment(environment ${name})
  # Like the labels, the environment list loses one level of escaping per expansion.
  string(REPLACE ";" "\\\\\\\\\\\\\;" environment "${environment}")
  set(properties TIMEOUT 300)
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # Listing the cases loads the whole program (a sanitizer's runtime, the vision libraries);
  # on a loaded machine that takes longer than the default 5 seconds, and a failed listing
  # fails the whole ctest run.
  if(T_LABELS)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${VANTRA_BIN_DIR}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS "${labels}" ENVIRONMENT "${environment}" ${properties})
  else()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${VANTRA_BIN_DIR}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "${environment}" ${properties})
  endif()
  foreach(label IN LISTS T_LABELS)
    if(label STREQUAL "asan" OR label STREQUAL "tsan")
      set_property(GLOBAL APPEND PROPERTY VANTRA_${label}_TESTS ${name})
    endif()
  endforeach()
endfunction()

# The sanitizer builds compile only the tests labelled for them: targets
# sanitizer_tests_asan and sanitizer_tests_tsan.
function(vantra_sanitizer_targets)
  foreach(label asan tsan)
    get_property(tests GLOBAL PROPERTY VANTRA_${label}_TESTS)
    add_custom_target(sanitizer_tests_${label})
    if(tests)
      # The tests read the staged runtime data and the generated models too.
      get_property(staged GLOBAL PROPERTY VANTRA_STAGE_TARGETS)
      add_dependencies(sanitizer_tests_${label} ${tests} models ${staged})
    endif()
  endforeach()
endfunction()

# vantra_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program (not run by ctest).
function(vantra_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads vantra_warnings)
endfunction()

# vantra_model_tool(TARGET): an executable the model generator calls, passed to it
# as --tool <target>=<path>.
function(vantra_model_tool target)
  set_property(GLOBAL APPEND PROPERTY VANTRA_MODEL_TOOLS ${target})
endfunction()

# vantra_stage(SOURCE DEST): copies runtime data (config, images, skins) into build/bin,
# again whenever the source changes.
function(vantra_stage src dest)
  get_filename_component(abs ${src} ABSOLUTE)
  set(out ${VANTRA_BIN_DIR}/${dest})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${abs} ${out}
    DEPENDS ${abs} COMMENT "Staging ${dest}")
  string(MAKE_C_IDENTIFIER "stage_${dest}" tgt)
  add_custom_target(${tgt} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY VANTRA_STAGE_TARGETS ${tgt})
endfunction()

# Runs scripts/gen_models.py over every scripts/models/*.py into build/bin.
function(vantra_generate_models)
  file(GLOB model_scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/models/*.py)
  get_property(tools GLOBAL PROPERTY VANTRA_MODEL_TOOLS)
  set(tool_args)
  foreach(t IN LISTS tools)
    list(APPEND tool_args --tool ${t}=$<TARGET_FILE:${t}>)
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/models.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/gen_models.py --out ${VANTRA_BIN_DIR} ${tool_args}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_models.py ${model_scripts} ${tools}
    COMMENT "Generating test models")
  add_custom_target(models ALL DEPENDS ${stamp})
endfunction()
