# Game-server status query, the public server-list scraper, the JSON server list, and the
# loopback fixture servers that tests, end-to-end runs and demonstrations use.
if(WIN32)
  set(ZARN_UDP_SOCKET src/services/udp_socket_windows.cpp)
  set(ZARN_UDP_LIBS ws2_32)
else()
  set(ZARN_UDP_SOCKET src/services/udp_socket_linux.cpp)
endif()
add_library(zarn_servers STATIC src/services/query_server.cpp src/services/udp_address.cpp ${ZARN_UDP_SOCKET}
                                src/services/q2servers.cpp src/services/server_list.cpp)
target_link_libraries(zarn_servers PUBLIC zarn_records zarn_http zarn_os_error ${ZARN_UDP_LIBS})
zarn_add_test(status_reply_test SOURCES tests/unit/status_reply.test.cpp LIBS zarn_servers)

if(WIN32)
  zarn_add_test(query_server_windows_test SOURCES tests/unit/query_server_windows.test.cpp LIBS zarn_servers)
  return()  # the fixtures, tests and benchmarks below are Linux programs
endif()

if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

add_library(zarn_fixtures STATIC tools/fixtures/fake_gameserver.cpp tools/fixtures/fake_serverlist.cpp
                          tools/fixtures/connect_proxy.cpp)
target_include_directories(zarn_fixtures PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zarn_fixtures PUBLIC Threads::Threads)

add_executable(zarn-fake-gameserver tools/fixtures/fake_gameserver_main.cpp)
target_link_libraries(zarn-fake-gameserver PRIVATE zarn_fixtures)
add_executable(zarn-fake-serverlist tools/fixtures/fake_serverlist_main.cpp)
target_link_libraries(zarn-fake-serverlist PRIVATE zarn_fixtures zarn_records PkgConfig::HTTPLIB)
add_executable(zarn-fake-proxy tools/fixtures/connect_proxy_main.cpp)
target_link_libraries(zarn-fake-proxy PRIVATE zarn_fixtures)

zarn_add_test(query_server_test SOURCES tests/unit/query_server.test.cpp LIBS zarn_servers zarn_fixtures)
zarn_add_test(q2servers_test SOURCES tests/unit/q2servers.test.cpp LIBS zarn_servers zarn_fixtures PkgConfig::HTTPLIB)
zarn_add_test(server_list_test SOURCES tests/unit/server_list.test.cpp LIBS zarn_servers PkgConfig::HTTPLIB)
zarn_add_test(https_proxy_test SOURCES tests/unit/https_proxy.test.cpp
              LIBS zarn_servers zarn_files zarn_fixtures PkgConfig::HTTPLIB OpenSSL::Crypto)
zarn_add_test(qstat_crosscheck_test SOURCES tests/unit/qstat_crosscheck.test.cpp LIBS zarn_servers zarn_fixtures)

zarn_add_fuzzer(fuzz_status_reply SOURCES fuzz/status_reply.cpp LIBS zarn_servers)
zarn_add_fuzzer(fuzz_q2servers_page SOURCES fuzz/q2servers_page.cpp LIBS zarn_servers)
zarn_add_fuzzer(fuzz_server_list_text SOURCES fuzz/server_list_text.cpp LIBS zarn_servers)

add_executable(bench_scrape bench/scrape_bench.cpp)
target_link_libraries(bench_scrape PRIVATE zarn_servers zarn_fixtures)
add_executable(bench_query_server bench/query_server_bench.cpp)
target_link_libraries(bench_query_server PRIVATE zarn_servers zarn_fixtures)

# Tests that start the fixture programs need them built first.
add_dependencies(q2servers_test zarn-fake-serverlist)
add_dependencies(server_list_test zarn-fake-serverlist)
add_dependencies(qstat_crosscheck_test zarn-fake-gameserver)
