# The reader probe: runs input statements given on its command line, for the
# reader and pause tests, which watch it from outside.
add_executable(reader_probe ${CMAKE_CURRENT_LIST_DIR}/reader_probe.cpp)
target_link_libraries(reader_probe PRIVATE cavity_textio cavity_warnings)
if(TARGET textio_tests)
  add_dependencies(textio_tests reader_probe)
  target_compile_definitions(textio_tests PRIVATE READER_PROBE="$<TARGET_FILE:reader_probe>")
endif()
