# Watching devices over rounds: the engine's logic, and quillon-cli discover
# --watch against the real simulator.
quillon_add_test(tst_watch SOURCES tst_watch.cpp)
if(TARGET quillon-cli AND TARGET quillon-devsim)
    quillon_add_test(tst_cli_watch SOURCES tst_cli_watch.cpp CliProcess.h DevsimProcess.cpp DevsimProcess.h NETNS
                     DEPENDS quillon-devsim quillon-cli TIMEOUT 300)
    set_property(TEST tst_cli_watch APPEND PROPERTY ENVIRONMENT "QUILLON_CLI=$<TARGET_FILE:quillon-cli>")
endif()
