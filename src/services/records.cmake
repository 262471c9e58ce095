# The system's error texts, shared by the services and the platform.
if(WIN32)
  add_library(zarn_os_error STATIC platform/windows/os_error_windows.cpp platform/windows/wide.cpp)
else()
  add_library(zarn_os_error STATIC platform/linux/os_error_linux.cpp)
endif()
target_include_directories(zarn_os_error PUBLIC ${CMAKE_SOURCE_DIR})

# Records, their JSON forms and the diagnostics sink.
add_library(zarn_records STATIC
  src/services/diag.cpp
  src/services/records.cpp
  src/services/json_write.cpp
  src/services/json_found.cpp
  src/services/json_reader.cpp)
target_include_directories(zarn_records PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zarn_records PUBLIC simdjson::simdjson Threads::Threads)

zarn_add_test(records_test SOURCES tests/unit/records.test.cpp LIBS zarn_records)
zarn_add_fuzzer(fuzz_json_reader SOURCES fuzz/json_reader.cpp LIBS zarn_records)
