# Libraries of the Windows cross build. Debian ships simdjson and GoogleTest only for
# Linux, so both are compiled here from source: simdjson's amalgamation from npm
# (tools/windows), GoogleTest from the googletest package's /usr/src/googletest.
# HTTP, TLS, digests and sockets come from Windows itself (WinHTTP, BCrypt, Winsock).
find_package(Threads REQUIRED)

set(ZARN_SIMDJSON_DIR ${CMAKE_SOURCE_DIR}/tools/windows/node_modules/@nozbe/simdjson/src)
if(NOT EXISTS ${ZARN_SIMDJSON_DIR}/simdjson.cpp)
  message(FATAL_ERROR "${ZARN_SIMDJSON_DIR}/simdjson.cpp is missing: run tools/install-deps (npm ci in tools/windows)")
endif()
add_library(zarn_simdjson STATIC ${ZARN_SIMDJSON_DIR}/simdjson.cpp)
target_include_directories(zarn_simdjson SYSTEM PUBLIC ${ZARN_SIMDJSON_DIR})
target_compile_options(zarn_simdjson PRIVATE -w)
add_library(simdjson::simdjson ALIAS zarn_simdjson)

set(ZARN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
if(NOT EXISTS ${ZARN_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${ZARN_GTEST_SOURCE} is missing: run tools/install-deps (package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZARN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(t gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

# Windows headers: Unicode APIs, no min/max macros, Windows 10 as the oldest target.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
