# quillon-cli plan against the simulator, and its plan through provision.
if(TARGET quillon-cli AND TARGET quillon-devsim)
    quillon_add_test(tst_cli_plan SOURCES tst_cli_plan.cpp CliProcess.h DevsimProcess.cpp DevsimProcess.h NETNS
                     DEPENDS quillon-devsim quillon-cli TIMEOUT 300)
    set_property(TEST tst_cli_plan APPEND PROPERTY ENVIRONMENT "QUILLON_CLI=$<TARGET_FILE:quillon-cli>")
endif()
