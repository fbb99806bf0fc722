// libFuzzer target: any bytes as a run of datagrams for the simulator's
// request handling, with its bounded reply queue and its log lines (see
// FuzzChecks.h). Build and run: tests/fuzz/README.md.
#include <cstdio>
#include <cstdlib>

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string error = quillon::fuzz::CheckDevsimRequests(data, size);
    if (!error.empty()) {
        std::fprintf(stderr, "fuzz_devsim: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
