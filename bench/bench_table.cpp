// bench_table: the device table's cost per listed device, for tables of
// 1,000, 10,000 and 50,000 devices. Each device is looked up by its MAC
// first (as discovery does before it lists a device) and then appended
// with its cells. Several rounds, medians. No sockets.
//
//   bench_table [--repeats 5]
//
// The baseline is a smaller table in the same run. Appending and finding
// stay constant-time per row when the cost per row at 50,000 is within 1.5
// times that at 10,000. (From 1,000 to 10,000 the cost per row rises as the
// table outgrows the processor's caches; that ratio is printed too.)
#include <QByteArray>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "table/DeviceTable.h"

using quillon::DeviceTable;

namespace {

// Lists `count` devices and returns the time per device in nanoseconds, or
// -1 when a lookup went wrong.
double ListDevices(int count)
{
    DeviceTable table;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        const QByteArray mac = QByteArray("02-4B-7E-") + QByteArray::number(0x100000 + i, 16).toUpper();
        if (table.FindRowByMac(mac) != DeviceTable::NoRow)
            return -1;
        const int n = table.AppendDeviceRow();
        table.SetCell(DeviceTable::ColMac, n, mac);
        table.SetCell(DeviceTable::ColDeviceIp, n, "\n10.0.0.1");
        table.SetCell(DeviceTable::ColIpAddress, n, "\n10.0.0.1");
    }
    const double ns = double(clock.nsecsElapsed()) / count;
    if (table.FindRowByMac(QByteArray("02-4B-7E-") + QByteArray::number(0x100000 + count - 1, 16).toUpper()) != count)
        return -1;
    return ns;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    int repeats = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--repeats") == 0)
            repeats = std::max(1, std::atoi(argv[i + 1]));
    }
    const int counts[] = {1000, 10000, 50000};
    double perRow[3] = {};
    ListDevices(counts[2]);  // warm-up: the allocator's first growth is not the table's cost
    std::printf("\n### Device table: find by MAC, then list, per device (%d rounds, medians)\n\n", repeats);
    std::printf("| devices | ns per device | whole table ms |\n|---|---|---|\n");
    for (int c = 0; c < 3; ++c) {
        std::vector<double> rounds;
        for (int r = 0; r < repeats; ++r) {
            const double ns = ListDevices(counts[c]);
            if (ns < 0) {
                std::fprintf(stderr, "bench_table: a lookup found the wrong row\n");
                return 1;
            }
            rounds.push_back(ns);
        }
        perRow[c] = Median(rounds);
        std::printf("| %d | %.0f | %.1f |\n", counts[c], perRow[c], perRow[c] * counts[c] / 1e6);
    }
    std::printf("\ncost per device at 50,000 / at 10,000: %.2f (target <= 1.5); at 50,000 / at 1,000: %.2f\n",
                perRow[2] / perRow[1], perRow[2] / perRow[0]);
    return 0;
}
