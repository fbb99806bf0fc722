// bench_plan: quillon-cli plan for N (1,000) devices of the simulator, and
// the address-in-use check of every address of a /24.
//
//   bench_plan [--repeats R] [--devices N]      (loopback-only namespace)
//   bench_plan --inuse [--repeats R]             (tests/inuse/segment.sh)
//
// 1. plan: quillon-cli plan gives N simulated devices addresses from
//    127.10.0.1 with a description template; per run, the time from the end
//    of discovery to the plan written (QUILLON_CLI_TIMING), and the whole
//    run. Loopback has no ARP, so no address is probed here.
// 2. --inuse: on the switched segment that tests/inuse/segment.sh builds (a
//    host at 192.0.2.80 and a simulator's namespace answering for
//    192.0.2.2 and 192.0.2.10-12), as the normal user it runs commands as:
//    the check of all 254 addresses of 192.0.2.0/24 but the adapter's own,
//    with no listed device. Per run: the time and the hosts found.
//
// Prints markdown tables.
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "bench/BenchCommon.h"
#include "bench/BenchQt.h"
#include "operations/AddressInUse.h"

using namespace quillon;
using namespace quillon::bench;

namespace {

int BenchPlan(int repeats, int devices)
{
    RequireLoopbackOnly("bench_plan");
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(Sibling("../tools/devsim/quillon-devsim"),
              {"--count", QString::number(devices), "--quiet"});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench_plan: the simulator did not start\n");
        return 1;
    }
    std::vector<double> after, whole;
    int rows = 0;
    for (int r = 0; r < repeats; ++r) {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLON_CLI_TIMING", "1");
        cli.setProcessEnvironment(env);
        const std::int64_t start = MonotonicNs();
        cli.start(Sibling("../cli/quillon-cli"),
                  {"plan", "--from", "127.10.0.1", "--gateway", "127.0.0.254", "--order", "mac", "--description",
                   "Unit {n:04} {ip}", "--wait", "1500"});
        if (!cli.waitForFinished(60000) || cli.exitCode() != 0) {
            std::fprintf(stderr, "bench_plan: quillon-cli plan failed: %s\n", cli.readAllStandardError().constData());
            return 1;
        }
        whole.push_back(double(MonotonicNs() - start) / 1e6);
        const QByteArray out = cli.readAllStandardOutput();
        rows = int(out.count('\n')) - 1;
        const auto timing = KeyValues(LineStartingWith(cli.readAllStandardError(), "quillon-cli: timing: "));
        after.push_back(double(timing.value("plan_done_ns").toLongLong() - timing.value("discovery_done_ns").toLongLong()) /
                        1e6);
    }
    sim.terminate();
    sim.waitForFinished(5000);
    std::printf("### quillon-cli plan for %d devices (median of %d runs)\n\n", devices, repeats);
    std::printf("| devices | rows written | discovery done -> plan written ms | whole run ms |\n|---|---|---|---|\n");
    std::printf("| %d | %d | %.1f | %.0f |\n\n", devices, rows, Median(after), Median(whole));
    return rows == devices ? 0 : 1;
}

int BenchInUse(int repeats)
{
    const QString interface = qEnvironmentVariable("QUILLON_SEG_INTERFACE");
    const auto all = ListAdapterAddresses();
    if (interface.isEmpty() || !all) {
        std::fprintf(stderr, "bench_plan --inuse: run it through tests/inuse/segment.sh\n");
        return 3;
    }
    const AdapterChoice choice = ChooseAdapters(*all, interface);
    if (choice.chosen.size() != 1 || (choice.chosen[0].address >> 8) != 0xC00002) {  // 192.0.2.0/24 only
        std::fprintf(stderr, "bench_plan --inuse: %s is not the test segment's adapter\n", qPrintable(interface));
        return 3;
    }
    const AdapterAddress& adapter = choice.chosen[0];
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t a = 0xC0000201; a <= 0xC00002FE; ++a)
        if (a != adapter.address)
            addresses.push_back(a);
    const DeviceList none;
    std::vector<double> times;
    std::size_t found = 0, checked = 0;
    for (int r = 0; r < repeats; ++r) {
        const std::int64_t start = MonotonicNs();
        const InUseCheck check = CheckAddressesInUse(adapter, addresses, none);
        times.push_back(double(MonotonicNs() - start) / 1e6);
        if (!check.notChecked.empty()) {
            std::fprintf(stderr, "bench_plan --inuse: %s\n", check.notChecked.c_str());
            return 1;
        }
        found = check.found.size();
        checked = check.checked;
    }
    std::printf("### Address-in-use check of a /24 (%d runs, as uid %d)\n\n", repeats, int(::getuid()));
    std::printf("| addresses checked | hosts found | median ms | slowest ms |\n|---|---|---|---|\n");
    std::printf("| %zu | %zu | %.0f | %.0f |\n\n", checked, found, Median(times),
                *std::max_element(times.begin(), times.end()));
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int repeats = 5, devices = 1000;
    bool inUse = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--repeats" && i + 1 < args.size())
            repeats = std::max(1, args[++i].toInt());
        else if (args[i] == "--devices" && i + 1 < args.size())
            devices = std::max(1, args[++i].toInt());
        else if (args[i] == "--inuse")
            inUse = true;
    }
    return inUse ? BenchInUse(repeats) : BenchPlan(repeats, devices);
}
