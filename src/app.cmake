# The launcher executable: process entry, assembly and run.
add_library(zarn_app STATIC src/app.cpp)
target_include_directories(zarn_app PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zarn_app PUBLIC zarn_platform zarn_config zarn_commands zarn_platform_services)

add_executable(zarn src/main.cpp ${ZARN_WINDOWS_RESOURCES})
target_link_libraries(zarn PRIVATE zarn_app)
set_target_properties(zarn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(WIN32)
  # A windowed program: no console of its own.
  set_target_properties(zarn PROPERTIES WIN32_EXECUTABLE ON)
  zarn_add_test(zarn_exe_test SOURCES tests/unit/zarn_exe_windows.test.cpp LIBS zarn_platform_core version)
  add_dependencies(zarn_exe_test zarn)
  target_compile_definitions(zarn_exe_test PRIVATE ZARN_EXE_NAME="$<TARGET_FILE_NAME:zarn>"
                             ZARN_ICON_FILE="${ZARN_WINDOWS_ICON}")
  return()  # the tests and benchmarks below drive the GTK window
endif()

zarn_add_test(main_test SOURCES tests/unit/main.test.cpp LIBS zarn_app)
include(bench/startup.cmake)
add_dependencies(main_test zarn)
