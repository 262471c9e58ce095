# The application configuration and the capability "default".
add_library(zarn_config STATIC config/capability.cpp)
target_include_directories(zarn_config PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zarn_config PUBLIC zarn_platform_acl)
