# The update service's name-server side: RFC 2136 updates signed with TSIG, through ldns.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(LDNS IMPORTED_TARGET ldns)
endif()
if(NOT LDNS_FOUND)
  message(FATAL_ERROR "The update service needs ldns and pkg-config to find it (Debian "
                      "packages libldns-dev and pkg-config), which are not found.")
endif()

add_library(zonewardend_dns STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dns_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsig_key.cpp)
target_include_directories(zonewardend_dns PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zonewardend_dns PUBLIC PkgConfig::LDNS)
