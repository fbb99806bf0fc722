# Hostile devices through the real window: device texts as markup and
# controls, answers that disagree, and a flood of distinct devices sent by
# the benchmarks' sender; and the program's own terminal output.
quillon_add_test(tst_hostile SOURCES tst_hostile.cpp ModalAnswer.h NETNS DEPENDS bench_sender quillon TIMEOUT 300)
set_property(TEST tst_hostile APPEND PROPERTY ENVIRONMENT
             "QUILLON_BENCH_SENDER=$<TARGET_FILE:bench_sender>" "QUILLON_APP=$<TARGET_FILE:quillon>")
