# bench_startup and its baseline program.
add_executable(startup-bare bench/startup_bare.cpp)
target_link_libraries(startup-bare PRIVATE zarn_platform_core PkgConfig::WEBKIT)
set_target_properties(startup-bare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-helpers)

add_executable(bench_startup bench/startup.cpp)
target_link_libraries(bench_startup PRIVATE zarn_app)
target_compile_definitions(bench_startup PRIVATE ZARN_BENCH_PAGE_DIR="${ZARN_PAGE_DIR}")
set_target_properties(bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(bench_startup startup-bare)

# bench_bridge: page-to-host round trips against a bare message handler.
add_executable(bench_bridge bench/bridge.cpp)
target_link_libraries(bench_bridge PRIVATE zarn_platform PkgConfig::BROTLI)
set_target_properties(bench_bridge PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# bench_startup_check: the page's start-up check in the real window against a bare script
# making the same calls. Its page must fetch from loopback, so only the test build has it.
if(ZARN_TEST_BUILD)
  add_executable(bench_startup_check bench/startup_check.cpp)
  target_link_libraries(bench_startup_check PRIVATE zarn_app zarn_gamedata simdjson::simdjson PkgConfig::HTTPLIB)
  set_target_properties(bench_startup_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
