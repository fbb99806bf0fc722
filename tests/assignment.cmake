# Addresses for a fleet: assignment, templates, scanned order lists.
quillon_add_test(tst_assignment SOURCES tst_assignment.cpp)
