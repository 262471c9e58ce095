# The launcher executable: process entry, assembly and run.
add_library(zarn_app STATIC src/app.cpp)
target_include_directories(zarn_app PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zarn_app PUBLIC zarn_platform zarn_config zarn_commands zarn_platform_services)

add_executable(zarn src/main.cpp)
target_link_libraries(zarn PRIVATE zarn_app)
set_target_properties(zarn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

zarn_add_test(main_test SOURCES tests/unit/main.test.cpp LIBS zarn_app)
include(bench/startup.cmake)
add_dependencies(main_test zarn)
