# Game-server status query, the public server-list scraper and the JSON server list.
add_library(zarn_servers STATIC src/services/query_server.cpp src/services/q2servers.cpp src/services/server_list.cpp)
target_link_libraries(zarn_servers PUBLIC zarn_records)
