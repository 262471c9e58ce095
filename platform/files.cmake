# The file operations of the launcher's file commands, per system.
if(WIN32)
  add_library(zarn_platform_files STATIC platform/windows/files_windows.cpp)
else()
  add_library(zarn_platform_files STATIC platform/linux/files_linux.cpp)
endif()
target_include_directories(zarn_platform_files PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zarn_platform_files PUBLIC zarn_os_error)
