# File checks, the download, the HTTP client, and the game-data generator.
# The HTTP client: its texts are shared, its transfer is libcurl's or WinHTTP's.
if(WIN32)
  add_library(zarn_http STATIC src/services/http_text.cpp src/services/web_url.cpp src/services/http_client_windows.cpp)
  target_link_libraries(zarn_http PUBLIC zarn_records zarn_os_error winhttp shlwapi)
else()
  add_library(zarn_http STATIC src/services/http_text.cpp src/services/web_url.cpp src/services/http_client.cpp)
  target_link_libraries(zarn_http PUBLIC zarn_records CURL::libcurl)
endif()

# SHA-256 and MD5 from the system's cryptography.
if(WIN32)
  add_library(zarn_digest STATIC src/services/digest.cpp src/services/digest_bcrypt.cpp)
  target_link_libraries(zarn_digest PUBLIC bcrypt)
else()
  add_library(zarn_digest STATIC src/services/digest.cpp src/services/digest_openssl.cpp)
  target_link_libraries(zarn_digest PUBLIC OpenSSL::Crypto)
endif()
target_include_directories(zarn_digest PUBLIC ${CMAKE_SOURCE_DIR}/src)
zarn_add_test(digest_test SOURCES tests/unit/digest.test.cpp LIBS zarn_digest)

if(WIN32)
  set(ZARN_POOL_SOURCE src/services/pool_threads.cpp)
else()
  set(ZARN_POOL_SOURCE src/services/pool_tbb.cpp)
endif()
add_library(zarn_files STATIC src/services/file_checks.cpp src/services/download.cpp src/services/file_read.cpp ${ZARN_POOL_SOURCE})
target_link_libraries(zarn_files PUBLIC zarn_records zarn_http zarn_digest zarn_platform_files)
if(WIN32)
  zarn_add_test(files_windows_test SOURCES tests/unit/files_windows.test.cpp LIBS zarn_files)
  zarn_add_test(download_windows_test SOURCES tests/unit/download_windows.test.cpp LIBS zarn_files ws2_32)
  zarn_add_test(http_client_windows_test SOURCES tests/unit/http_client_windows.test.cpp LIBS zarn_http ws2_32)
  zarn_add_test(web_url_test SOURCES tests/unit/web_url.test.cpp LIBS zarn_http)
  return()  # the rest needs Linux: loopback servers from cpp-httplib, OpenSSL, TBB
endif()
target_link_libraries(zarn_files PUBLIC TBB::tbb)

# Debian packages cpp-httplib as a shared library with its header; tests use it as a
# loopback server.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

zarn_add_test(web_url_test SOURCES tests/unit/web_url.test.cpp LIBS zarn_http)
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

# Benchmarks: the existence batch through the dispatch, the digest and the download as
# whole zarn-invoke processes (each against its baseline, in the same run).
# (zarn_commands comes from the dispatch's fragment, included after this one.)
add_executable(bench_files_check bench/files_check_bench.cpp)
target_link_libraries(bench_files_check PRIVATE zarn_commands zarn_gamedata TBB::tbb)
set_target_properties(bench_files_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
foreach(b hash download)
  add_executable(bench_${b} bench/${b}_bench.cpp)
  add_dependencies(bench_${b} zarn-invoke)
  set_target_properties(bench_${b} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()
target_link_libraries(bench_hash PRIVATE zarn_files)

zarn_add_fuzzer(fuzz_http_decode SOURCES fuzz/http_decode.cpp LIBS zarn_http)
zarn_add_fuzzer(fuzz_web_url SOURCES fuzz/web_url.cpp LIBS zarn_http)
zarn_add_fuzzer(fuzz_safe_relative SOURCES fuzz/safe_relative.cpp LIBS zarn_files)
