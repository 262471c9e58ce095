# The parts of the platform that need no GTK (capability check, JSON quoting, assets, serving,
# context, call routing, OS seams), also in builds without the window, and their fuzzers.
add_library(zarn_platform_acl STATIC platform/acl.cpp)
target_include_directories(zarn_platform_acl PUBLIC ${CMAKE_SOURCE_DIR})

add_library(zarn_platform_json STATIC platform/json.cpp)
target_include_directories(zarn_platform_json PUBLIC ${CMAKE_SOURCE_DIR})

add_library(zarn_platform_core STATIC
  platform/assets.cpp platform/assets_brotli.cpp platform/serve.cpp platform/context.cpp platform/bridge.cpp
  platform/builder.cpp platform/linux/os_linux.cpp)
target_include_directories(zarn_platform_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zarn_platform_core PUBLIC zarn_platform_acl zarn_platform_json PkgConfig::BROTLI Threads::Threads)

zarn_add_fuzzer(fuzz_bridge_message SOURCES fuzz/bridge_message.cpp LIBS zarn_platform_core simdjson::simdjson)
zarn_add_fuzzer(fuzz_acl SOURCES fuzz/acl.cpp config/capability.cpp LIBS zarn_platform_acl)
zarn_add_fuzzer(fuzz_serve_asset SOURCES fuzz/serve_asset.cpp LIBS zarn_platform_core PkgConfig::BROTLI)
