# The window's tests: the unit program reaches the GTK-free configuration and bridge
# libraries; the end-to-end program runs the built `hearthdock` in a private X server
# (label `window`).
pkg_check_modules(TEST_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(${target} PRIVATE hearthdock_window_bridge PkgConfig::TEST_BROTLIENC)
target_compile_definitions(${target} PRIVATE
  HEARTHDOCK_NODE="${HEARTHDOCK_NODE}"
  HEARTHDOCK_WINDOW_PROGRAM="$<TARGET_FILE:hearthdock>")
if(HEARTHDOCK_WINDOW_TEST_HOOKS)
  target_compile_definitions(${target} PRIVATE HEARTHDOCK_WINDOW_HAS_TEST_HOOKS=1)
endif()
if(kind STREQUAL "e2e")
  add_dependencies(${target} hearthdock)
  # Labelled `window` too, and one at a time: each starts an X server and WebKit's
  # processes. Set once the discovered tests are known (after the discovery's own file).
  set(window_labels "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${window_labels}"
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"e2e;window\" RESOURCE_LOCK hearthdock_window)\n"
    "endforeach()\n")
  cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
                 "${window_labels}")
  if(NOT HEARTHDOCK_WINDOW_TEST_HOOKS)
    # Without the hooks every one of them skips; say so when configuring, when CTest
    # starts, and in CTest's closing list of tests that did not run.
    set(window_skip_reason "the window's end-to-end tests (label window) are skipped: they need a build configured with -DHEARTHDOCK_WINDOW_TEST_HOOKS=ON")
    message(STATUS "${window_skip_reason}")
    set(window_skip_note "${CMAKE_CURRENT_BINARY_DIR}/${target}_skip_note.cmake")
    file(WRITE "${window_skip_note}" "message(NOTICE \"Note: ${window_skip_reason}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${window_skip_note}")
    add_test(NAME window_e2e_needs_HEARTHDOCK_WINDOW_TEST_HOOKS
             COMMAND "${CMAKE_COMMAND}" -E echo "skipped: ${window_skip_reason}")
    set_tests_properties(window_e2e_needs_HEARTHDOCK_WINDOW_TEST_HOOKS PROPERTIES
                         LABELS "e2e;window" SKIP_REGULAR_EXPRESSION "^skipped: ")
  endif()
endif()
