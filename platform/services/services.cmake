# Capability check and the platform's window, shell, HTTP, opener and app services.
add_library(zarn_platform_acl STATIC platform/acl.cpp)
target_include_directories(zarn_platform_acl PUBLIC ${CMAKE_SOURCE_DIR})

add_library(zarn_platform_services STATIC platform/services/placeholder.cpp)
target_include_directories(zarn_platform_services PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zarn_platform_services PUBLIC zarn_platform_acl)

zarn_add_test(acl_test SOURCES tests/unit/acl.test.cpp LIBS zarn_platform_acl zarn_config)
zarn_add_test(capability_test SOURCES tests/unit/capability.test.cpp LIBS zarn_config)
