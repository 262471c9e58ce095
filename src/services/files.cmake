# File checks, the download, the HTTP client, and the game-data generator.
add_library(zarn_http STATIC src/services/http_client.cpp)
target_link_libraries(zarn_http PUBLIC zarn_records CURL::libcurl)

add_library(zarn_files STATIC src/services/file_checks.cpp src/services/download.cpp)
target_link_libraries(zarn_files PUBLIC zarn_records zarn_http OpenSSL::Crypto TBB::tbb)

# Debian packages cpp-httplib as a shared library with its header; tests use it as a
# loopback server.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

zarn_add_test(http_client_test SOURCES tests/unit/http_client.test.cpp LIBS zarn_http PkgConfig::HTTPLIB)
zarn_add_test(file_checks_test SOURCES tests/unit/file_checks.test.cpp LIBS zarn_files)
zarn_add_test(download_test SOURCES tests/unit/download.test.cpp LIBS zarn_files PkgConfig::HTTPLIB)

# The compiled-in manifest's generator and matching game folders (tests and benchmarks).
add_library(zarn_gamedata STATIC tools/gamedata/gamedata.cpp)
target_include_directories(zarn_gamedata PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(zarn_gamedata PUBLIC OpenSSL::Crypto)
add_executable(zarn-gamedata tools/gamedata/main.cpp)
target_link_libraries(zarn-gamedata PRIVATE zarn_gamedata)
zarn_add_test(gamedata_test SOURCES tests/unit/gamedata.test.cpp LIBS zarn_gamedata zarn_files simdjson::simdjson)
