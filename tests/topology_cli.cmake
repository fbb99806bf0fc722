# quillon-cli on the two-segment topology (after topology.cmake, which
# defines quillon_add_topology_test): --adapter all, and a device on a
# foreign subnet reached through --broadcast auto.
if(TARGET quillon-cli AND TARGET quillon-devsim)
    quillon_add_topology_test(tst_cli_topology
        SOURCES topology/tst_cli_topology.cpp CliProcess.h DevsimProcess.cpp DevsimProcess.h
        TIMEOUT 120)
    add_dependencies(tst_cli_topology quillon-cli)
    set_property(TEST tst_cli_topology APPEND PROPERTY ENVIRONMENT "QUILLON_CLI=$<TARGET_FILE:quillon-cli>")
    set_tests_properties(tst_cli_topology PROPERTIES RESOURCE_LOCK quillon_topology)
endif()
