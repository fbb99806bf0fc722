# The device simulator, run as a real process on loopback in a namespace;
# its reply queue also directly.
if(TARGET quillon-devsim)
    quillon_add_test(tst_devsim SOURCES tst_devsim.cpp DevsimProcess.cpp DevsimProcess.h NETNS DEPENDS quillon-devsim)
    target_link_libraries(tst_devsim PRIVATE quillon_devsim)
endif()
# Refresh rounds: replies from before Refresh, drops and the one repeat.
if(TARGET quillon-devsim)
    quillon_add_test(tst_refreshround SOURCES tst_refreshround.cpp DevsimProcess.cpp DevsimProcess.h NETNS DEPENDS quillon-devsim TIMEOUT 120)
endif()
