# Addresses in use on a switched segment, as a normal user:
# tests/inuse/segment.sh builds the segment (needs root, like the NETNS
# tests) and runs the test as nobody.
if(TARGET quillon-cli AND TARGET quillon-devsim)
    add_executable(tst_inuse inuse/tst_inuse.cpp CliProcess.h)
    target_link_libraries(tst_inuse PRIVATE quillon_engine Qt6::Test)
    target_include_directories(tst_inuse PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    add_dependencies(tst_inuse quillon-cli quillon-devsim)
    add_test(NAME tst_inuse
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/inuse/segment.sh $<TARGET_FILE:quillon-devsim> $<TARGET_FILE:tst_inuse>)
    set_tests_properties(tst_inuse PROPERTIES TIMEOUT 120
        ENVIRONMENT "QUILLON_CLI=$<TARGET_FILE:quillon-cli>")
endif()
