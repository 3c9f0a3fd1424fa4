# The window's tests: the unit program reaches the GTK-free configuration and bridge
# libraries; the end-to-end program runs the built `hearthdock` in a private X server
# (label `window`).
pkg_check_modules(TEST_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(${target} PRIVATE hearthdock_window_bridge PkgConfig::TEST_BROTLIENC)
target_compile_definitions(${target} PRIVATE
  HEARTHDOCK_NODE="${HEARTHDOCK_NODE}"
  HEARTHDOCK_WINDOW_PROGRAM="$<TARGET_FILE:hearthdock>")
# The real-window tests need the hooks, and a window that embeds the test description so
# that it talks to the local studio; otherwise each of them skips.
file(SHA256 "${HEARTHDOCK_PRODUCT_JSON}" window_product_hash)
file(SHA256 "${CMAKE_SOURCE_DIR}/tests/data/test-product.json" test_product_hash)
if(HEARTHDOCK_WINDOW_TEST_HOOKS AND window_product_hash STREQUAL test_product_hash)
  target_compile_definitions(${target} PRIVATE HEARTHDOCK_WINDOW_HAS_TEST_HOOKS=1)
  set(window_tests_run ON)
else()
  set(window_tests_run OFF)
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
  if(NOT window_tests_run)
    # Say why when configuring, when CTest starts, and in CTest's closing list of the tests
    # that did not run.
    set(window_skip_reason "the window's end-to-end tests (label window) are skipped: they need a build configured with -DHEARTHDOCK_WINDOW_TEST_HOOKS=ON -DHEARTHDOCK_PRODUCT_JSON=${CMAKE_SOURCE_DIR}/tests/data/test-product.json, as scripts/build.sh does")
    message(STATUS "${window_skip_reason}")
    set(window_skip_note "${CMAKE_CURRENT_BINARY_DIR}/${target}_skip_note.cmake")
    file(WRITE "${window_skip_note}" "message(NOTICE \"Note: ${window_skip_reason}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${window_skip_note}")
    set(window_skip_test "window e2e: skipped, needs HEARTHDOCK_WINDOW_TEST_HOOKS=ON and the test product")
    add_test(NAME "${window_skip_test}"
             COMMAND "${CMAKE_COMMAND}" -E echo "skipped: ${window_skip_reason}")
    set_tests_properties("${window_skip_test}" PROPERTIES
                         LABELS "e2e;window" SKIP_REGULAR_EXPRESSION "^skipped: ")
  endif()
endif()
# The window tests press a window's close button as a window manager would.
pkg_check_modules(TEST_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(${target} PRIVATE PkgConfig::TEST_X11)
