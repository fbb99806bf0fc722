// A test program made of several test classes: each runs in turn, created
// just before and destroyed just after its run, so that no class's windows
// or sockets outlive it. The status is nonzero when any class failed.
//
//     int main(int argc, char** argv)
//     {
//         QApplication app(argc, argv);
//         return quillon::test::RunTestClasses<TestFirst, TestSecond>(argc, argv);
//     }
#pragma once

#include <QTest>
#include <type_traits>

namespace quillon::test {

template <class... TestClasses>
int RunTestClasses(int argc, char** argv)
{
    int status = 0;
    const auto runOne = [&](auto* tag) {
        using Test = std::remove_pointer_t<decltype(tag)>;
        Test test;
        status |= QTest::qExec(&test, argc, argv);
    };
    (runOne(static_cast<TestClasses*>(nullptr)), ...);
    return status;
}

}  // namespace quillon::test
