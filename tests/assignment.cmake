# Addresses for a fleet: assignment, templates, scanned order lists.
quillon_add_test(tst_assignment SOURCES tst_assignment.cpp)
# The window's Assign Addresses dialog, against the simulator.
if(TARGET quillon-devsim)
    quillon_add_test(tst_assign SOURCES tst_assign.cpp DevsimProcess.cpp NETNS DEPENDS quillon-devsim TIMEOUT 300)
endif()
