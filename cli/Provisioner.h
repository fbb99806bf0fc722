// Sends the checked rows of a plan (or the one row of `set`), at most
// `parallel` requests in flight, and follows each device to its outcome:
// the tracker's answer, then (after "Setting OK") verification.
//
// A row that sets a new password and meets "Password Error" is sent once
// more with the new password as the current one: a device that took the
// settings earlier (a run cut short, a reply lost before a retry) is then
// finished instead of reported as a wrong password.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/Outcome.h"
#include "cli/Session.h"
#include "operations/Plan.h"

namespace quillon::cli {

enum class BroadcastMode { Auto, Always, Never };

struct RunOptions {
    BroadcastMode broadcast = BroadcastMode::Auto;
    int parallel = 8;
    bool verify = true;
    std::string commonPassword;  // for rows without a password cell
};

// The outcome row of a planned device before anything is sent: the old and
// new values, "unchanged" or `pending` as the outcome.
DeviceOutcome PlannedOutcome(const PlannedDevice& planned, const char* pending);

class Provisioner : public QObject {
    Q_OBJECT

public:
    Provisioner(Session& session, Console& console, const RunOptions& options);

    // Called with each device's outcome the moment it is known (unchanged
    // devices first, then in the order they finish).
    std::function<void(const DeviceOutcome&)> onOutcome;

    // Runs every valid device of the check that is not unchanged; the
    // unchanged ones get "unchanged". Returns one outcome per device, in
    // plan order. Rows that are not valid are left out.
    std::vector<DeviceOutcome> Run(const PlanCheck& check);

private:
    struct Job {
        const PlannedDevice* planned = nullptr;
        DeviceOutcome out;
        std::string password;
        bool triedNewPassword = false;
        bool done = false;
    };

    void StartNext();
    void Send(Job& job);
    void OnRequestCompleted(const RequestResult& result);
    void OnVerified(const VerifyResult& result);
    void Done(Job& job);
    void ShowProgress();

    Session& session_;
    Console& console_;
    RunOptions options_;
    std::vector<Job> jobs_;
    std::deque<std::size_t> waiting_;
    std::map<std::uint64_t, std::size_t> jobOfMac_;
    int inFlight_ = 0;
    std::size_t finished_ = 0;
    std::size_t failed_ = 0;
};

}  // namespace quillon::cli
