# File checks, the download and the HTTP client.
add_library(zarn_files STATIC src/services/file_checks.cpp src/services/download.cpp)
target_link_libraries(zarn_files PUBLIC zarn_records CURL::libcurl OpenSSL::Crypto TBB::tbb)
