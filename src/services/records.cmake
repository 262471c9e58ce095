# Records, their JSON forms and the diagnostics sink.
add_library(zarn_records STATIC src/services/diag.cpp)
target_include_directories(zarn_records PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zarn_records PUBLIC simdjson::simdjson Threads::Threads)
