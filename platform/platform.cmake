include(platform/services/services.cmake)
# The web-view platform on WebKitGTK: window, application scheme, bridge, run loop.

# The page-side bootstrap, compiled in; editing it re-runs CMake.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/js/bootstrap.js)
file(READ ${CMAKE_SOURCE_DIR}/platform/js/bootstrap.js ZARN_BOOTSTRAP_JS)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/bootstrap_script.cpp
  CONTENT "namespace plat {\nextern const char* const bootstrap_script;\nconst char* const bootstrap_script = R\"zarnjs(@ZARN_BOOTSTRAP_JS@)zarnjs\";\n}\n"
  @ONLY)

add_library(zarn_platform STATIC platform/linux/gtk_app.cpp ${CMAKE_BINARY_DIR}/generated/bootstrap_script.cpp)
target_link_libraries(zarn_platform PUBLIC zarn_platform_core zarn_platform_services PkgConfig::WEBKIT)

zarn_add_test(scheme_test SOURCES tests/unit/scheme.test.cpp LIBS zarn_platform_core PkgConfig::BROTLI)
zarn_add_test(bridge_test SOURCES tests/unit/bridge.test.cpp LIBS zarn_platform_core)

# The page-side bootstrap, under node.
find_program(ZARN_NODE node)
if(ZARN_NODE)
  add_test(NAME bootstrap_js COMMAND ${ZARN_NODE} --test ${CMAKE_SOURCE_DIR}/tests/unit/bootstrap.test.mjs)
endif()
zarn_add_test(webview_test SOURCES tests/unit/webview.test.cpp LIBS zarn_platform PkgConfig::BROTLI)
