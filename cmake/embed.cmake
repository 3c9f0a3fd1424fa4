# Turns a file into a C++ source that defines `std::string_view <symbol>()`.
# The bytes are written as a hex array so no content can end a literal early.
function(hearthdock_embed_file input symbol output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DSYMBOL=${symbol} -DOUTPUT=${output}
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
    DEPENDS "${input}" "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
    VERBATIM)
endfunction()
