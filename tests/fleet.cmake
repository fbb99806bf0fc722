# The window with a fleet: outcomes, hints, device lists and plans, against
# the simulator.
if(TARGET quillon-devsim)
    quillon_add_test(tst_fleet SOURCES tst_fleet.cpp DevsimProcess.cpp NETNS DEPENDS quillon-devsim TIMEOUT 300)
endif()
quillon_add_test(tst_rowhints SOURCES tst_rowhints.cpp)
