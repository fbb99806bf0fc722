# The program's version information: its metadata and `quillon --version`
# and `--help`, run as a child process without a display.
quillon_add_test(tst_version SOURCES tst_version.cpp DEPENDS quillon)
set_property(TEST tst_version APPEND PROPERTY ENVIRONMENT "QUILLON_BIN=$<TARGET_FILE:quillon>")
