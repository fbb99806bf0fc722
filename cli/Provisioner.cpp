/*
 * Drives the planned devices through a bounded send queue. Run makes one Job per valid device and
 * finishes unchanged ones at once. It queues the rest by index in waiting_, maps each MAC to its
 * index in jobOfMac_, then runs the session's event loop. StartNext sends from the queue while
 * inFlight_ is below options_.parallel. Tracker and verifier signals come back through
 * OnRequestCompleted and OnVerified, which retry, hand a device on to verification, or pass it to
 * Done. Done counts and reports each job, and it quits the loop once every job is finished.
 */
#include "cli/Provisioner.h"

#include "operations/RequestBuilding.h"
#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"

namespace quillon::cli {

namespace {

// The text between double quotes. (Built by appending: GCC 12 at -O3 warns
// falsely about "\"" + text + "\"".)
std::string Quoted(std::string text)
{
    // Both quotes are added in place, so an empty text becomes two quote characters.
    text.insert(text.begin(), '"');
    text.push_back('"');
    return text;
}

std::string DescribeMismatch(const VerifyResult& result)
{
    if (!result.seen)
        return {};
    const DiscoveryReply& seen = *result.seen;
    const ExpectedSettings& sent = result.expected;
    std::string text = "Setting OK, but the device reports";
    const auto add = [&text](const std::string& field, const std::string& now, const std::string& wanted) {
        text += " " + field + " " + now + " (sent " + wanted + ")";
    };
    // Fields are described in the order the verifier listed them.
    for (const std::string& field : result.mismatched) {
        if (field == "ip")
            add(field, DottedDecimal(seen.ipAddress), DottedDecimal(sent.ip));
        else if (field == "mask")
            add(field, DottedDecimal(seen.netMask), DottedDecimal(sent.mask));
        else if (field == "gateway")
            add(field, DottedDecimal(seen.gateway), DottedDecimal(sent.gateway));
        else if (field == "description")
            add(field, Quoted(FieldText(seen.description)), Quoted(sent.description));
    }
    return text;
}

}  // namespace

DeviceOutcome PlannedOutcome(const PlannedDevice& planned, const char* pending)
{
    // The MAC is shown as canonical text when it parsed, otherwise exactly as the row gave it.
    DeviceOutcome out;
    const PlanRow& row = *planned.row;
    out.mac = row.macValid ? MacText(row.mac) : row.macText;
    out.newPassword = row.newPassword.has_value();
    // The device was never heard, so the only values to show are the row's own.
    if (planned.device == nullptr) {
        out.outcome = outcome::NotFound;
        // The values the row gives, where they are addresses.
        const auto given = [](const std::optional<std::string>& text, std::optional<Ipv4Bytes>& into) {
            if (!text)
                return;
            // A cell that does not parse as an address is left out rather than shown.
            if (const AddressCheck check = CheckAddressText(*text); check.ok)
                into = check.value;
        };
        given(row.ip, out.ip);
        given(row.mask, out.mask);
        given(row.gateway, out.gateway);
        if (row.description)
            out.description = *row.description;
        return out;
    }
    const DeviceRecord& device = *planned.device;
    out.discovered = true;
    out.name = DeviceText(device.reply.deviceName);
    out.version = DeviceText(device.reply.version);
    out.heardOn = device.heardOn;
    out.source = device.source;
    out.oldIp = device.reply.ipAddress;
    out.oldMask = device.reply.netMask;
    out.oldGateway = device.reply.gateway;
    out.oldDescription = FieldText(device.reply.description);
    out.ip = planned.ip;
    out.mask = planned.mask;
    out.gateway = planned.gateway;
    out.description = planned.description;
    // A caller passing an empty pending text gets an empty outcome here for every device that
    // still needs sending.
    out.outcome = planned.unchanged ? outcome::Unchanged : pending;
    return out;
}

Provisioner::Provisioner(Session& session, Console& console, const RunOptions& options)
    : session_(session), console_(console), options_(options)
{
    // Both signals can fire only while the session's event loop runs inside Run.
    connect(&session_.Tracker(), &OutcomeTracker::Completed, this, &Provisioner::OnRequestCompleted);
    connect(&session_.Checker(), &Verifier::Completed, this, &Provisioner::OnVerified);
}

std::vector<DeviceOutcome> Provisioner::Run(const PlanCheck& check)
{
    // The reserve plus no later push_back keeps jobs_ from reallocating. The Job references held
    // by Send and the completion handlers depend on that.
    jobs_.clear();
    jobs_.reserve(check.devices.size());
    for (const PlannedDevice& planned : check.devices) {
        if (!planned.valid)
            continue;
        Job job;
        // The pointer refers into check, which must outlive Run; it does, because all sending ends
        // before Run returns.
        job.planned = &planned;
        job.out = PlannedOutcome(planned, "");
        // A password cell in the row overrides the common password from the options.
        job.password = planned.row->password ? *planned.row->password : options_.commonPassword;
        if (planned.unchanged) {
            job.done = true;
            ++finished_;
        }
        jobs_.push_back(std::move(job));
    }
    // Unchanged devices are reported at once, in plan order. Only the others get a MAC entry, so
    // late replies for unchanged devices find no job.
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i].done) {
            if (onOutcome)
                onOutcome(jobs_[i].out);
            continue;
        }
        jobOfMac_[MacNumber(jobs_[i].planned->row->mac)] = i;
        waiting_.push_back(i);
    }
    // With nothing to send, the event loop is never entered.
    if (!waiting_.empty()) {
        StartNext();
        session_.Run();
    }
    // Clears any progress line left on the console before the caller prints results.
    console_.EndProgress();

    std::vector<DeviceOutcome> outcomes;
    outcomes.reserve(jobs_.size());
    // The Jobs are emptied by the move, so their outcomes are handed back only once.
    for (Job& job : jobs_)
        outcomes.push_back(std::move(job.out));
    return outcomes;
}

void Provisioner::StartNext()
{
    // For example, with parallel 8 and 20 waiting, the first call sends 8. Each later finish frees
    // one slot and sends one more.
    while (inFlight_ < options_.parallel && !waiting_.empty()) {
        Job& job = jobs_[waiting_.front()];
        waiting_.pop_front();
        ++inFlight_;
        Send(job);
    }
    // Progress is redrawn even when nothing new was sent, so the counts stay current after each
    // finish.
    ShowProgress();
}

void Provisioner::Send(Job& job)
{
    const PlannedDevice& planned = *job.planned;
    const PlanRow& row = *planned.row;
    const DeviceRecord& device = *planned.device;

    const std::string mac = MacText(row.mac);
    const std::string ip = DottedDecimal(planned.ip);
    const std::string mask = DottedDecimal(planned.mask);
    const std::string gateway = DottedDecimal(planned.gateway);
    // An empty new password is what BuildConfigRequest receives when the row does not change the
    // password.
    const std::string newPassword = row.newPassword.value_or(std::string());
    BuiltRequest built = BuildConfigRequest({mac, ip, mask, gateway, planned.description, newPassword});
    // job.password is either the row's or common current password, or the new password on the
    // single retry after a password error.
    built.request.SetPassword(job.password);

    // From the local address that heard the device, else the first chosen.
    const AdapterAddress* local = nullptr;
    // Only addresses present in the session's full adapter list count, not only the chosen ones.
    for (const std::uint32_t heard : device.heardOn)
        if ((local = session_.Entry(heard)) != nullptr)
            break;
    if (local == nullptr)
        local = &session_.Chosen().front();

    // Never leaves broadcast false. Auto broadcasts only when the device's current IP lies outside
    // the local address's subnet, since unicast would not reach it there.
    bool broadcast = options_.broadcast == BroadcastMode::Always;
    if (options_.broadcast == BroadcastMode::Auto)
        broadcast = !local->Contains(AddressNumber(device.reply.ipAddress));

    TrackedRequest request;
    request.mac = row.mac;
    request.bytes = built.request.Bytes();
    request.broadcast = broadcast;
    request.destination = ConfigDestination(DottedDecimal(device.reply.ipAddress), broadcast);
    request.localAddress = local->Text();
    // Recorded in the outcome so the report shows where the request went and from which local
    // address.
    job.out.destination = request.destination;
    job.out.localAddress = request.localAddress;
    session_.Tracker().Submit(request);
}

void Provisioner::OnRequestCompleted(const RequestResult& result)
{
    // Results for MACs outside this run, or for jobs already finished, are ignored.
    const auto found = jobOfMac_.find(MacNumber(result.request.mac));
    if (found == jobOfMac_.end())
        return;
    Job& job = jobs_[found->second];
    if (job.done)
        return;
    // Attempts and elapsed time add up across the password retry rather than being replaced.
    job.out.attempts += result.attempts;
    job.out.message = result.message;
    job.out.replySource = result.replySource;
    job.out.elapsedMs = job.out.elapsedMs.value_or(0) + result.elapsedMs;
    const PlanRow& row = *job.planned->row;

    switch (result.outcome) {
    case RequestOutcome::WrongPassword:
        // There is one retry at most, and only when the new password differs from the one just
        // refused. Its completion comes back through this method, and inFlight_ is not decremented
        // because the slot stays in use.
        if (row.newPassword && !job.triedNewPassword && *row.newPassword != job.password) {
            job.triedNewPassword = true;
            job.password = *row.newPassword;
            Send(job);
            return;
        }
        job.out.outcome = outcome::WrongPassword;
        break;
    case RequestOutcome::Success: {
        const PlannedDevice& planned = *job.planned;
        const DiscoveryReply& before = planned.device->reply;
        // Values the device already held before the run. Combined with a successful retry, they
        // mean the device needed nothing.
        const bool valuesKept = planned.ip == before.ipAddress && planned.mask == before.netMask &&
                                planned.gateway == before.gateway &&
                                planned.description == FieldText(before.description);
        if (job.triedNewPassword)
            job.out.message = "Setting OK (the device already had the new password)";
        if (job.triedNewPassword && valuesKept) {
            job.out.outcome = outcome::Unchanged;
            break;
        }
        if (!options_.verify) {
            job.out.outcome = outcome::Set;
            break;
        }
        // The request's slot is free; the device waits for its check.
        --inFlight_;
        ExpectedSettings expected;
        expected.mac = row.mac;
        expected.ip = planned.ip;
        expected.mask = planned.mask;
        expected.gateway = planned.gateway;
        // The description is cut to the bytes a device stores, so a longer sent text is not
        // reported as a mismatch.
        expected.description = planned.description.substr(0, MaxDescriptionBytes);
        expected.localAddress = job.out.localAddress;
        session_.Checker().Add(expected);
        StartNext();
        return;
    }
    case RequestOutcome::Rejected:
        job.out.outcome = outcome::Rejected;
        break;
    case RequestOutcome::NoAnswer:
        job.out.outcome = outcome::NoAnswer;
        // For example, 1 attempt gives "no reply to 1 request", and 3 give "no reply to 3
        // requests".
        job.out.message = "no reply to " + std::to_string(result.attempts) +
                          (result.attempts == 1 ? " request" : " requests");
        break;
    case RequestOutcome::SendFailed:
        job.out.outcome = outcome::SendFailed;
        break;
    }
    // Reached by every outcome that finishes the job without verification.
    --inFlight_;
    Done(job);
}

void Provisioner::OnVerified(const VerifyResult& result)
{
    const auto found = jobOfMac_.find(MacNumber(result.expected.mac));
    if (found == jobOfMac_.end())
        return;
    Job& job = jobs_[found->second];
    if (job.done)
        return;
    // A verifier error takes precedence over any outcome it carries.
    if (!result.error.empty()) {
        job.out.outcome = outcome::SendFailed;
        job.out.message = "cannot send a discovery request to verify: " + result.error;
    } else {
        switch (result.outcome) {
        case VerifyOutcome::Verified:
            job.out.outcome = outcome::Verified;
            break;
        case VerifyOutcome::Mismatch:
            job.out.outcome = outcome::Mismatch;
            job.out.mismatch = result.mismatched;
            job.out.message = DescribeMismatch(result);
            break;
        case VerifyOutcome::NotSeen:
            job.out.outcome = outcome::NotSeen;
            job.out.message = "Setting OK, but the device did not answer discovery afterwards";
            break;
        }
    }
    Done(job);
}

void Provisioner::Done(Job& job)
{
    job.done = true;
    ++finished_;
    // The source of the latest discovery reply, the verifying one included.
    if (const DeviceRecord* now = session_.Devices().Find(job.planned->row->mac))
        job.out.source = now->source;
    // The failure count shown in the progress line comes from this check.
    if (!Succeeded(job.out))
        ++failed_;
    // The progress line is cleared first so the reported outcome does not run into it.
    if (onOutcome) {
        console_.EndProgress();
        onOutcome(job.out);
    }
    // Quitting here ends session_.Run in Provisioner::Run. If this happens before the loop starts,
    // Session::Quit records the request so Run returns at once.
    if (finished_ == jobs_.size()) {
        ShowProgress();
        session_.Quit();
        return;
    }
    StartNext();
}

void Provisioner::ShowProgress()
{
    // The "sending" count includes requests retried with the new password. The "verifying" count
    // is the verifier's, not a count of jobs.
    console_.Progress(QStringLiteral("%1 of %2 devices done, %3 sending, %4 verifying, %5 failed")
                          .arg(finished_)
                          .arg(jobs_.size())
                          .arg(inFlight_)
                          .arg(session_.Checker().PendingCount())
                          .arg(failed_));
}

}  // namespace quillon::cli
