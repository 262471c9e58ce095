# Command table and dispatch, and the zarn-invoke developer tool.
add_library(zarn_commands STATIC src/commands.cpp)
target_link_libraries(zarn_commands PUBLIC zarn_records zarn_files zarn_servers)
