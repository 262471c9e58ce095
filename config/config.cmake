# The application configuration, the capability "default" and the embedded page.

# The page: built by npm with the remote folder and the footer settings of this build, then embedded.
set(ZARN_GENERATED ${CMAKE_BINARY_DIR}/generated)
if(ZARN_WITH_UI)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
    message(FATAL_ERROR "ui/package.json is missing: the page project is needed to build the launcher "
                        "(or configure with -DZARN_WITH_UI=OFF to embed the small test page)")
  endif()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/ui/node_modules)
    message(FATAL_ERROR "ui/node_modules is missing: run tools/install-deps (it runs npm ci in ui/) first")
  endif()
  find_program(ZARN_NPM npm REQUIRED)
  if(ZARN_TEST_BUILD)
    set(ZARN_PAGE_DIR ${CMAKE_BINARY_DIR}/ui-dist)
  else()
    set(ZARN_PAGE_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
  endif()
  file(GLOB_RECURSE ZARN_PAGE_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/src/* ${CMAKE_SOURCE_DIR}/ui/public/* ${CMAKE_SOURCE_DIR}/platform/js/*)
  foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
    if(EXISTS ${CMAKE_SOURCE_DIR}/ui/${f})
      list(APPEND ZARN_PAGE_INPUTS ${CMAKE_SOURCE_DIR}/ui/${f})
    endif()
  endforeach()
  set(ZARN_PAGE_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
  add_custom_command(OUTPUT ${ZARN_PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env ZARN_REMOTE_FILES_BASE=${ZARN_REMOTE_FILES_BASE}
            ZARN_LINK_MAIL=${ZARN_LINK_MAIL} ZARN_LINK_WEB=${ZARN_LINK_WEB} ZARN_WEB_LABEL=${ZARN_WEB_LABEL}
            ZARN_LINK_CODE=${ZARN_LINK_CODE} ZARN_LINK_CHAT=${ZARN_LINK_CHAT} ZARN_CREDIT_LINE=${ZARN_CREDIT_LINE}
            ${ZARN_NPM} run build --silent -- --outDir ${ZARN_PAGE_DIR} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${ZARN_PAGE_STAMP}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    DEPENDS ${ZARN_PAGE_INPUTS}
    COMMENT "Building the page into ${ZARN_PAGE_DIR}"
    VERBATIM)
  set(ZARN_PAGE_DEPENDS ${ZARN_PAGE_STAMP})
else()
  set(ZARN_PAGE_DIR ${CMAKE_SOURCE_DIR}/tests/unit/fixtures/page)
  file(GLOB_RECURSE ZARN_PAGE_DEPENDS CONFIGURE_DEPENDS ${ZARN_PAGE_DIR}/*)
endif()

if(CMAKE_CROSSCOMPILING)
  # The generator runs on the build machine: built there by its own compiler.
  include(ExternalProject)
  set(ZARN_HOST_TOOLS ${CMAKE_BINARY_DIR}/host-tools)
  ExternalProject_Add(zarn_host_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/host
    BINARY_DIR ${ZARN_HOST_TOOLS}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${ZARN_HOST_TOOLS}/embed-assets)
  add_executable(embed-assets IMPORTED)
  set_target_properties(embed-assets PROPERTIES IMPORTED_LOCATION ${ZARN_HOST_TOOLS}/embed-assets)
  add_dependencies(embed-assets zarn_host_tools)
else()
  add_executable(embed-assets tools/embed-assets.cpp)
  target_link_libraries(embed-assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
  set_target_properties(embed-assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

add_custom_command(OUTPUT ${ZARN_GENERATED}/web_asset_table.cpp
  COMMAND embed-assets --dir ${ZARN_PAGE_DIR} --out ${ZARN_GENERATED}/web_asset_table.cpp
          --raw default_window_icon_rgba ${CMAKE_SOURCE_DIR}/icons/32x32.rgba
  DEPENDS embed-assets ${ZARN_PAGE_DEPENDS} ${CMAKE_SOURCE_DIR}/icons/32x32.rgba
  COMMENT "Embedding the page from ${ZARN_PAGE_DIR}"
  VERBATIM)

add_library(zarn_config STATIC config/capability.cpp config/app_context.cpp ${ZARN_GENERATED}/web_asset_table.cpp)
target_include_directories(zarn_config PUBLIC ${CMAKE_SOURCE_DIR} ${ZARN_GENERATED})
target_link_libraries(zarn_config PUBLIC zarn_platform_acl zarn_platform_core)

if(WIN32)
  return()  # its tests read the page through the Brotli decoder, which this build lacks
endif()
zarn_add_test(assets_test SOURCES tests/unit/assets.test.cpp LIBS zarn_config OpenSSL::Crypto)
target_compile_definitions(assets_test PRIVATE ZARN_PAGE_DIR="${ZARN_PAGE_DIR}")
zarn_add_test(app_context_test SOURCES tests/unit/app_context.test.cpp LIBS zarn_config)
target_compile_definitions(app_context_test PRIVATE ZARN_ICONS_DIR="${CMAKE_SOURCE_DIR}/icons")
