# quillon-cli end to end: the real program as a child process against the
# real simulator (QUILLON_CLI names the program).
if(TARGET quillon-cli AND TARGET quillon-devsim)
    quillon_add_test(tst_cli SOURCES tst_cli.cpp CliProcess.h DevsimProcess.cpp DevsimProcess.h NETNS
                     DEPENDS quillon-devsim quillon-cli TIMEOUT 300)
    set_property(TEST tst_cli APPEND PROPERTY ENVIRONMENT "QUILLON_CLI=$<TARGET_FILE:quillon-cli>")
endif()

