# A factory fleet on one switched segment: tests/topology/factory-fleet.sh
# gives each simulated device a namespace of its own, all on one factory
# address, beside a program host and a passive host that records every
# broadcast (broadcast_recorder). Needs root, like the other topology tests.
if(TARGET quillon-devsim)
    add_executable(broadcast_recorder topology/broadcast_recorder.cpp)

    add_executable(tst_factory_fleet topology/tst_factory_fleet.cpp topology/FactoryFleet.h
                   DevsimProcess.cpp DevsimProcess.h ModalAnswer.h WindowDriving.h)
    target_link_libraries(tst_factory_fleet PRIVATE quillon_core Qt6::Test)
    target_include_directories(tst_factory_fleet PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    add_dependencies(tst_factory_fleet quillon-devsim broadcast_recorder)
    add_test(NAME tst_factory_fleet
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/topology/factory-fleet.sh --devices 5
                     $<TARGET_FILE:tst_factory_fleet>)
    set_tests_properties(tst_factory_fleet PROPERTIES TIMEOUT 180
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUILLON_DEVSIM=$<TARGET_FILE:quillon-devsim>;QUILLON_RECORDER=$<TARGET_FILE:broadcast_recorder>")
endif()

# The fixture itself: clean-up after a failing command and after a run that
# was killed outright (its namespaces are named apart from topology.sh's).
add_test(NAME factory_fleet_cleanup
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/topology/cleanup-check.sh
                 ${CMAKE_CURRENT_SOURCE_DIR}/topology/factory-fleet.sh)
# Not beside tst_factory_fleet: its start-up would tidy away the killed
# run's namespaces before this test looks at them.
set_tests_properties(factory_fleet_cleanup PROPERTIES TIMEOUT 120 RESOURCE_LOCK quillon_factory_fleet)
if(TARGET tst_factory_fleet)
    set_tests_properties(tst_factory_fleet PROPERTIES RESOURCE_LOCK quillon_factory_fleet)
endif()
