# Command table and dispatch, and the zarn-invoke developer tool.
add_library(zarn_commands STATIC src/commands.cpp)
target_link_libraries(zarn_commands PUBLIC zarn_records zarn_files zarn_servers)

add_executable(zarn-invoke tools/zarn-invoke.cpp)
target_link_libraries(zarn-invoke PRIVATE zarn_commands)
set_target_properties(zarn-invoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

zarn_add_test(commands_test SOURCES tests/unit/commands.test.cpp LIBS zarn_commands)
if(WIN32)
  return()  # the process tests, fuzzers and benchmarks below are Linux programs
endif()
zarn_add_test(zarn_invoke_test SOURCES tests/unit/zarn_invoke.test.cpp LIBS zarn_records)
if(TARGET zarn_invoke_test)
  add_dependencies(zarn_invoke_test zarn-invoke)
  target_compile_definitions(zarn_invoke_test PRIVATE ZARN_INVOKE_PATH="$<TARGET_FILE:zarn-invoke>")
endif()
zarn_add_fuzzer(fuzz_command_args SOURCES fuzz/command_args.cpp LIBS zarn_commands)
zarn_add_fuzzer(fuzz_existence_args SOURCES fuzz/existence_args.cpp LIBS zarn_commands)

add_executable(bench_args_decode bench/args_decode_bench.cpp)
target_link_libraries(bench_args_decode PRIVATE zarn_commands)
set_target_properties(bench_args_decode PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
