# The update service's name-server side: unit tests without a network, and the probe run
# against a real named and a real knotd in a namespace of the test's own.
add_executable(zonewardend_dns_tests
  ${CMAKE_CURRENT_LIST_DIR}/dns_update_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsig_key_test.cpp)
target_link_libraries(zonewardend_dns_tests PRIVATE zonewardend_dns GTest::gtest_main)
gtest_discover_tests(zonewardend_dns_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                     TEST_PREFIX zonewardend.)

