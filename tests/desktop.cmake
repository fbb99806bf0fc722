# The window on a desktop: its fonts and scales, silence explained, adapters
# that come and go, what a screen reader hears.

# tst_fonts sees one font family only (QUILLON_TEST_FONT) on a 1366x768
# screen at a scale (QT_SCALE_FACTOR); plain tst_fonts sees the installed
# fonts as they are. The families: Debian's default sans-serif, the one with
# the designed widths' metrics, and GNOME's (fonts-dejavu-core,
# fonts-liberation, fonts-cantarell).
quillon_add_test(tst_fonts SOURCES tst_fonts.cpp CaptionFit.h NETNS)
foreach(family "DejaVu Sans" "Liberation Sans" "Cantarell")
    string(REPLACE " " "" tag "${family}")
    string(TOLOWER "${tag}" tag)
    foreach(scale 1 2)
        add_test(NAME tst_fonts_${tag}_${scale}x
                 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns-run.sh $<TARGET_FILE:tst_fonts>)
        set_tests_properties(tst_fonts_${tag}_${scale}x PROPERTIES TIMEOUT 120 ENVIRONMENT
                             "QT_QPA_PLATFORM=offscreen;QUILLON_TEST_FONT=${family};QT_SCALE_FACTOR=${scale}")
    endforeach()
endforeach()

# Silence after Refresh (a firewall rule in the test's namespace), adapters
# that come and go (veth pairs), what a screen reader hears.
if(TARGET quillon-cli AND TARGET quillon-devsim)
    quillon_add_test(tst_desktop SOURCES tst_desktop.cpp DevsimProcess.cpp DevsimProcess.h CliProcess.h NETNS
                     DEPENDS quillon-devsim quillon-cli TIMEOUT 300)
    set_property(TEST tst_desktop APPEND PROPERTY ENVIRONMENT "QUILLON_CLI=$<TARGET_FILE:quillon-cli>")
endif()
