# The platform's window, shell, HTTP, opener and app services (the capability check and the
# JSON quoting are in platform/core.cmake).
# The page scripts are kept as plain .js files and compiled in.
file(READ ${CMAKE_SOURCE_DIR}/platform/services/scripts/drag-region.js ZARN_DRAG_REGION_JS)
file(READ ${CMAKE_SOURCE_DIR}/platform/services/scripts/link.js ZARN_LINK_JS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/platform/services/scripts/drag-region.js
             ${CMAKE_SOURCE_DIR}/platform/services/scripts/link.js)
configure_file(${CMAKE_SOURCE_DIR}/platform/services/scripts.cpp.in
               ${CMAKE_BINARY_DIR}/generated/platform_scripts.cpp @ONLY)

pkg_check_modules(ZARN_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(zarn_platform_services STATIC
  platform/services/json.cpp
  platform/services/window.cpp
  platform/services/shell.cpp
  platform/services/opener.cpp
  platform/services/desktop.cpp
  platform/services/http.cpp
  ${CMAKE_BINARY_DIR}/generated/platform_scripts.cpp)
target_include_directories(zarn_platform_services PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zarn_platform_services PUBLIC zarn_platform_acl zarn_platform_json simdjson::simdjson CURL::libcurl PkgConfig::ZARN_GIO Threads::Threads)

zarn_add_test(acl_test SOURCES tests/unit/acl.test.cpp LIBS zarn_platform_acl zarn_config)
zarn_add_test(capability_test SOURCES tests/unit/capability.test.cpp LIBS zarn_config)
zarn_add_test(shell_test SOURCES tests/unit/shell.test.cpp LIBS zarn_platform_services zarn_config)
zarn_add_test(window_service_test SOURCES tests/unit/window.test.cpp LIBS zarn_platform_services zarn_config)
zarn_add_test(opener_test SOURCES tests/unit/opener.test.cpp LIBS zarn_platform_services zarn_config)
zarn_add_test(base64_test SOURCES tests/unit/base64.test.cpp LIBS zarn_platform_services)
pkg_check_modules(ZARN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
zarn_add_test(http_fetch_test SOURCES tests/unit/http_fetch.test.cpp LIBS zarn_platform_services zarn_config zarn_fixtures PkgConfig::ZARN_HTTPLIB)

# The page side and the injected scripts, under Node's own test runner (the TypeScript compiler comes from ui/).
find_program(ZARN_NODE node REQUIRED)
add_test(NAME page_scripts COMMAND ${ZARN_NODE} --test ${CMAKE_SOURCE_DIR}/tests/unit/page_scripts.test.mjs)
add_test(NAME page_services COMMAND ${ZARN_NODE} --test ${CMAKE_SOURCE_DIR}/tests/unit/page_services.test.mjs)
