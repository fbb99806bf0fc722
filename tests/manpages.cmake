# Each program's man page documents the options its --help lists, and no
# others (tests/check-manpage.sh). Run in a private network namespace like
# every test that starts a program of this project; --help sends nothing.
foreach(program quillon quillon-cli quillon-devsim)
    if(TARGET ${program})
        add_test(NAME manpage_${program}
                 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns-run.sh
                         sh ${CMAKE_CURRENT_SOURCE_DIR}/check-manpage.sh
                         $<TARGET_FILE:${program}> ${PROJECT_SOURCE_DIR}/packaging/man/${program}.1)
        set_tests_properties(manpage_${program} PROPERTIES TIMEOUT 60 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endforeach()
