# The Windows form of the platform: the process's OS layer, the context's pieces, and a run
# that ends where the window would open (docs/windows.md).
add_library(zarn_platform_acl STATIC platform/acl.cpp)
target_include_directories(zarn_platform_acl PUBLIC ${CMAKE_SOURCE_DIR})
add_library(zarn_platform_json STATIC platform/json.cpp)
target_include_directories(zarn_platform_json PUBLIC ${CMAKE_SOURCE_DIR})

add_library(zarn_platform_core STATIC
  platform/assets.cpp platform/context.cpp platform/builder.cpp platform/windows/os_windows.cpp)
target_include_directories(zarn_platform_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zarn_platform_core PUBLIC zarn_platform_acl zarn_platform_json zarn_os_error shell32 advapi32)

add_library(zarn_platform STATIC platform/windows/app_windows.cpp)
target_link_libraries(zarn_platform PUBLIC zarn_platform_core)
add_library(zarn_platform_services STATIC platform/windows/services_windows.cpp)
target_link_libraries(zarn_platform_services PUBLIC zarn_platform_core)

# The executable's resources, compiled by windres into zarn.exe (src/app.cmake).
set(ZARN_WINDOWS_ICON ${CMAKE_SOURCE_DIR}/icons/icon-png.ico)
set(ZARN_WINDOWS_MANIFEST ${CMAKE_SOURCE_DIR}/platform/windows/zarn.manifest)
configure_file(platform/windows/zarn.rc.in ${CMAKE_BINARY_DIR}/generated/zarn.rc @ONLY)
set_property(SOURCE ${CMAKE_BINARY_DIR}/generated/zarn.rc APPEND PROPERTY OBJECT_DEPENDS
             ${ZARN_WINDOWS_ICON} ${ZARN_WINDOWS_MANIFEST})
set(ZARN_WINDOWS_RESOURCES ${CMAKE_BINARY_DIR}/generated/zarn.rc)

zarn_add_test(os_windows_test SOURCES tests/unit/os_windows.test.cpp LIBS zarn_platform_core)
add_executable(zarn-os-probe tools/windows/os_probe.cpp)
target_link_libraries(zarn-os-probe PRIVATE zarn_platform_core)
add_dependencies(os_windows_test zarn-os-probe)
