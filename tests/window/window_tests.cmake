# The window's tests: the unit program reaches the GTK-free configuration library; the
# end-to-end program runs the built `hearthdock` in a private X server (label `window`).
pkg_check_modules(TEST_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(${target} PRIVATE hearthdock_window_config PkgConfig::TEST_BROTLIENC)
target_compile_definitions(${target} PRIVATE
  HEARTHDOCK_NODE="${HEARTHDOCK_NODE}"
  HEARTHDOCK_WINDOW_PROGRAM="$<TARGET_FILE:hearthdock>")
if(HEARTHDOCK_WINDOW_TEST_HOOKS)
  target_compile_definitions(${target} PRIVATE HEARTHDOCK_WINDOW_HAS_TEST_HOOKS=1)
endif()
if(kind STREQUAL "e2e")
  add_dependencies(${target} hearthdock)
  set(labels "e2e;window")
  # One window at a time: each starts an X server and WebKit's processes.
  set(extra_properties RESOURCE_LOCK hearthdock_window)
endif()
