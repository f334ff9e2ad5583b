# The update service's name-server side: unit tests without a network, and the probe run
# against a real named and a real knotd in a namespace of the test's own.
add_executable(zonewardend_dns_tests
  ${CMAKE_CURRENT_LIST_DIR}/dns_update_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsig_key_test.cpp)
target_link_libraries(zonewardend_dns_tests PRIVATE zonewardend_dns GTest::gtest_main)
gtest_discover_tests(zonewardend_dns_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                     TEST_PREFIX zonewardend.)

add_executable(dns_update_probe ${CMAKE_CURRENT_LIST_DIR}/dns_update_probe.cpp)
target_link_libraries(dns_update_probe PRIVATE zonewardend_dns)

add_test(NAME zonewardend.dns_update_live
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dns_update_live.sh $<TARGET_FILE:dns_update_probe>)
set_tests_properties(zonewardend.dns_update_live PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
