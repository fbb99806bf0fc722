/*
 * Builds the Assign Addresses dialog and the two table-level operations around it. Every edit
 * rebuilds the plan: Input gathers the fields, the scan box and the chosen devices into an
 * AssignmentInput, and UpdatePreview runs AssignAddresses on it and refills the preview, the
 * labels and the buttons. CheckAddresses probes the planned addresses through CachedProbe, which
 * remembers earlier results in probed_ and holders_; it then adds the hosts found to inUse_ and
 * assigns again around them. AssignAddressesToRows builds the Setup from the table and writes the
 * accepted rows back, and ConfirmNewAddressesFree is a separate check made before sending.
 */
#include "app/AssignDlg.h"

#include <QApplication>
#include <QCursor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <unordered_set>

#include "app/CfgDlg.h"
#include "app/UpdateCommands.h"
#include "platform/Dialogs.h"
#include "platform/NeighbourProbe.h"
#include "protocol/AddressText.h"
#include "protocol/Subnet.h"
#include "table/CellForms.h"
#include "table/DeviceTable.h"
#include "table/FleetFiles.h"

namespace quillon {

namespace {

// The most characters the scan box takes: far more than the lines of the
// biggest list (MaxMacListLines MACs of 17 characters).
constexpr int MaxScanCharacters = 2 * 1024 * 1024;

QString Dotted(const Ipv4Bytes& a) { return QString::fromStdString(DottedDecimal(a)); }

QString Change(const QString& before, const QString& after)
{
    return before == after ? before : before + QStringLiteral(" -> ") + after;
}

// Each byte maps to one character, so device text that is not UTF-8 still shows. The explicit size
// keeps any embedded zero bytes.
QString Latin1(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Plain text format means that device-supplied strings and probe messages are never read as
// rich-text markup.
QLabel* PlainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

TAssignDlg::TAssignDlg(Setup setup, QWidget* parent) : QDialog(parent), setup_(std::move(setup))
{
    setObjectName(QStringLiteral("AssignDlg"));
    setWindowTitle(QStringLiteral("Assign Addresses"));
    setModal(true);

    // Every field is capped at 64 characters (the template is raised to 256 below) and rebuilds
    // the preview on each change.
    const auto edit = [this](const char* name, const QString& text, const QString& placeholder) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(QString::fromLatin1(name));
        e->setPlaceholderText(placeholder);
        e->setMaxLength(64);
        connect(e, &QLineEdit::textChanged, this, &TAssignDlg::UpdatePreview);
        return e;
    };
    StartEdit = edit("StartEdit", setup_.start, QStringLiteral("for example 192.0.2.100"));
    // This field starts empty, and Input treats an empty last address as not given rather than as
    // a problem.
    EndEdit = edit("EndEdit", QString(), QStringLiteral("the end of the subnet"));
    MaskEdit = edit("MaskEdit", setup_.mask, QStringLiteral("255.255.255.0"));
    GatewayEdit = edit("GatewayEdit", setup_.gateway, QStringLiteral("0.0.0.0 for none"));
    TemplateEdit = edit("TemplateEdit", QString(), QStringLiteral("empty: keep; {n} {n:03} {name} {mac} {ip} {old_ip}"));
    TemplateEdit->setMaxLength(256);
    TemplateEdit->setToolTip(QStringLiteral("{n} the number in the order, {n:03} padded to 3 digits, {name}, {mac}, "
                                            "{ip} the new address, {old_ip} the current one; {{ and }} for braces"));

    TableOrder = new QRadioButton(QStringLiteral("&Table order"), this);
    TableOrder->setObjectName(QStringLiteral("TableOrder"));
    ScannedOrder = new QRadioButton(QStringLiteral("&Scanned order (one MAC a line):"), this);
    ScannedOrder->setObjectName(QStringLiteral("ScannedOrder"));
    // Table order is the default, so the scan box starts disabled and only the toggled signal
    // enables it.
    TableOrder->setChecked(true);
    ScanBox = new QPlainTextEdit(this);
    ScanBox->setObjectName(QStringLiteral("ScanBox"));
    ScanBox->setAccessibleName(QStringLiteral("Scanned MACs"));
    ScanBox->setTabChangesFocus(true);
    ScanBox->setEnabled(false);
    ScanBox->setMaximumHeight(90);
    connect(ScannedOrder, &QRadioButton::toggled, ScanBox, &QWidget::setEnabled);
    connect(ScannedOrder, &QRadioButton::toggled, this, &TAssignDlg::UpdatePreview);
    // The undo fires textChanged again, and that nested call, now within the limit, refreshes the
    // preview.
    connect(ScanBox, &QPlainTextEdit::textChanged, this, [this] {
        if (ScanBox->document()->characterCount() > MaxScanCharacters) {
            ScanBox->undo();  // a paste past the limit is taken back
            return;
        }
        UpdatePreview();
    });

    // The column count and header labels follow the PreviewColumn order, and addRow fills at most
    // PreviewColumns cells of each row.
    Preview = new QTableWidget(0, PreviewColumns, this);
    Preview->setObjectName(QStringLiteral("Preview"));
    Preview->setAccessibleName(QStringLiteral("Preview"));
    Preview->setHorizontalHeaderLabels(
        {"MAC", "Name", "IP Address", "NetMask", "Gateway", "Description", "Note"});
    Preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Preview->setSelectionMode(QAbstractItemView::NoSelection);
    Preview->verticalHeader()->hide();
    Preview->horizontalHeader()->setStretchLastSection(true);
    Problem = PlainLabel(this);
    Problem->setObjectName(QStringLiteral("Problem"));
    QPalette red = Problem->palette();
    red.setColor(QPalette::WindowText, QColor(0xA0, 0x00, 0x00));
    Problem->setPalette(red);
    InUse = PlainLabel(this);
    InUse->setObjectName(QStringLiteral("InUse"));

    // Check and Cancel are not auto-default, so Enter in a field presses OK, which runs the check
    // itself before it accepts.
    CheckBtn = new QPushButton(QStringLiteral("C&heck Addresses"), this);
    CheckBtn->setObjectName(QStringLiteral("CheckBtn"));
    CheckBtn->setAutoDefault(false);
    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setObjectName(QStringLiteral("OKBtn"));
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAutoDefault(false);
    connect(CheckBtn, &QPushButton::clicked, this, &TAssignDlg::CheckAddresses);
    connect(OkBtn, &QPushButton::clicked, this, &TAssignDlg::OkClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Start address:"), StartEdit);
    form->addRow(QStringLiteral("&Last address:"), EndEdit);
    form->addRow(QStringLiteral("&NetMask:"), MaskEdit);
    form->addRow(QStringLiteral("&Gateway:"), GatewayEdit);
    form->addRow(QStringLiteral("&Description:"), TemplateEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckBtn);
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(TableOrder);
    layout->addWidget(ScannedOrder);
    layout->addWidget(ScanBox);
    layout->addWidget(Preview, 1);
    layout->addWidget(Problem);
    layout->addWidget(InUse);
    layout->addLayout(buttons);
    resize(820, 560);

    // Without an adapter the probe can never run, so this note stays for the dialog's whole life
    // and CheckBtn stays disabled.
    if (setup_.adapter == nullptr)
        notChecked_ << QStringLiteral("No adapter is chosen: addresses in use cannot be looked for.");
    UpdatePreview();
}

AssignmentInput TAssignDlg::Input(QString& problem, std::vector<QStringList>& notes) const
{
    AssignmentInput input;
    input.listed = &setup_.listed;
    // Every field is parsed, but only the first failing one sets problem, so the message names the
    // earliest bad field in the order start, last, mask, gateway. An empty optional field gives
    // nullopt and no problem.
    const auto address = [&problem](QLineEdit* edit, const char* what, bool required) -> std::optional<std::uint32_t> {
        const QString text = edit->text().trimmed();
        if (text.isEmpty()) {
            if (required && problem.isEmpty())
                problem = QStringLiteral("Give the %1.").arg(QString::fromLatin1(what));
            return std::nullopt;
        }
        const AddressCheck check = CheckAddressText(text.toStdString());
        if (!check.ok) {
            if (problem.isEmpty())
                problem = QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromStdString(check.problem));
            return std::nullopt;
        }
        return AddressNumber(check.value);
    };
    const auto from = address(StartEdit, "start address", true);
    input.to = address(EndEdit, "last address", false);
    const auto mask = address(MaskEdit, "netmask", true);
    const auto gateway = address(GatewayEdit, "gateway", true);
    // A zero from value_or(0) only stands when problem is already set, and then neither
    // UpdatePreview nor CheckAddresses assigns.
    input.from = from.value_or(0);
    input.mask = mask.value_or(0);
    input.gateway = gateway.value_or(0);
    input.adapterAddress = setup_.adapter != nullptr ? setup_.adapter->address : 0;
    input.descriptionTemplate = TemplateEdit->text();
    // The addresses found in use by earlier checks go into every assignment, so each later plan
    // skips them.
    input.inUse = inUse_;

    std::vector<const DeviceRecord*> chosen;
    // A chosen MAC that is no longer among the listed devices is dropped here without a note.
    for (const MacBytes& mac : setup_.chosen)
        if (const DeviceRecord* device = setup_.listed.Find(mac))
            chosen.push_back(device);
    // In table order the chosen devices are used as they are and no notes are produced.
    if (!ScannedOrder->isChecked()) {
        input.devices = chosen;
        return input;
    }
    // Each unreadable scan line becomes a note row: its raw text goes in the MAC column and its
    // line number in Note.
    const MacList scanned = ReadMacList(ScanBox->toPlainText().toUtf8());
    for (const auto& [line, text] : scanned.faults)
        notes.push_back({Latin1(text), QString(), QString(), QString(), QString(), QString(),
                         QStringLiteral("line %1: not a MAC address").arg(line)});
    // A scanned device outside the chosen rows gets a note instead of an address. A scanned MAC
    // missing from the list gets a "not listed" note below.
    std::unordered_set<std::uint64_t> chosenMacs;
    for (const DeviceRecord* device : chosen)
        chosenMacs.insert(MacNumber(device->reply.mac));
    const OrderedDevices ordered = DevicesInOrder(setup_.listed, scanned.macs);
    for (const DeviceRecord* device : ordered.devices) {
        if (chosenMacs.count(MacNumber(device->reply.mac)) != 0)
            input.devices.push_back(device);
        else
            notes.push_back({QString::fromStdString(MacText(device->reply.mac)), DeviceText(device->reply.deviceName),
                             Dotted(device->reply.ipAddress), QString(), QString(), QString(),
                             QStringLiteral("not among the chosen rows: no address")});
    }
    for (const MacBytes& mac : ordered.missing)
        notes.push_back({QString::fromStdString(MacText(mac)), QString(), QString(), QString(), QString(), QString(),
                         QStringLiteral("not listed: no address")});
    // A scan that names no chosen device blocks assignment with this prompt, unless a field
    // problem was found first.
    if (input.devices.empty() && problem.isEmpty())
        problem = QStringLiteral("Scan or paste the MACs of the chosen devices, one a line.");
    return input;
}

// Rebuilds the whole preview from the current fields. A problem from Input, or an error from
// AssignAddresses, leaves rows_ empty: the table then lists the devices as they stand, and OK and
// Check are disabled.
void TAssignDlg::UpdatePreview()
{
    QString problem;
    std::vector<QStringList> notes;
    const AssignmentInput input = Input(problem, notes);
    Assignment assignment;
    if (problem.isEmpty()) {
        assignment = AssignAddresses(input);
        if (!assignment.error.empty())
            problem = QString::fromStdString(assignment.error);
    }
    // Rows() hands rows_ to the caller after OK, so it is emptied whenever the fields cannot be
    // assigned.
    rows_ = problem.isEmpty() ? assignment.rows : std::vector<PlanRow>{};

    Preview->setRowCount(0);
    const auto addRow = [this](const QStringList& cells) {
        const int r = Preview->rowCount();
        Preview->insertRow(r);
        for (int c = 0; c < PreviewColumns && c < cells.size(); ++c)
            Preview->setItem(r, c, new QTableWidgetItem(cells[c]));
    };
    if (rows_.empty()) {
        // The devices with their values as they stand.
        for (const DeviceRecord* device : input.devices)
            addRow({QString::fromStdString(MacText(device->reply.mac)), DeviceText(device->reply.deviceName),
                    Dotted(device->reply.ipAddress), Dotted(device->reply.netMask), Dotted(device->reply.gateway),
                    DeviceText(device->reply.description), QString()});
    }
    // The loop indexes input.devices with the plan's row number, so the plan must list its rows in
    // the devices' order and have no more rows than there are devices.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const PlanRow& row = rows_[i];
        const DiscoveryReply& now = input.devices[i]->reply;
        const QString description = DeviceText(now.description);
        // When the plan has no description, the current one is kept and shown unchanged.
        const QString newDescription = row.description ? Latin1(*row.description) : description;
        // Each planned row is read as having an ip, a mask and a gateway. A row whose four values
        // all equal the device's current ones is noted as unchanged.
        const bool unchanged = Dotted(now.ipAddress) == QString::fromStdString(*row.ip) &&
                               Dotted(now.netMask) == QString::fromStdString(*row.mask) &&
                               Dotted(now.gateway) == QString::fromStdString(*row.gateway) &&
                               description == newDescription;
        addRow({QString::fromStdString(row.macText), DeviceText(now.deviceName),
                Change(Dotted(now.ipAddress), QString::fromStdString(*row.ip)),
                Change(Dotted(now.netMask), QString::fromStdString(*row.mask)),
                Change(Dotted(now.gateway), QString::fromStdString(*row.gateway)),
                Change(description, newDescription), unchanged ? QStringLiteral("unchanged") : QString()});
    }
    for (const QStringList& note : notes)
        addRow(note);
    Preview->resizeColumnsToContents();

    Problem->setText(problem);
    Problem->setVisible(!problem.isEmpty());
    // Addresses found in use are shown with ": skipped", followed by the notes on what was not
    // checked. The label hides when both lists are empty.
    QStringList inUse = foundTexts_;
    for (QString& text : inUse)
        text += QStringLiteral(": skipped");
    inUse << notChecked_;
    InUse->setText(inUse.join(QLatin1Char('\n')));
    InUse->setVisible(!inUse.isEmpty());
    // OK needs a plan, and Check also needs an adapter to probe from.
    OkBtn->setEnabled(!rows_.empty());
    CheckBtn->setEnabled(!rows_.empty() && setup_.adapter != nullptr);
}

InUseCheck TAssignDlg::CachedProbe(const AdapterAddress& adapter, const std::vector<std::uint32_t>& addresses)
{
    std::vector<std::uint32_t> fresh;
    for (const std::uint32_t a : addresses)
        if (probed_.count(a) == 0)
            fresh.push_back(a);
    InUseCheck result;
    if (!fresh.empty()) {
        // A prober given in setup_ replaces the real segment probe.
        result = setup_.prober ? setup_.prober(adapter, fresh) : ProbeSegment(adapter, fresh);
        // A probe that could not run adds its message to notChecked_ once and leaves its addresses
        // unmarked in probed_.
        if (!result.notChecked.empty() && !notChecked_.contains(QString::fromStdString(result.notChecked)))
            notChecked_ << QString::fromStdString(result.notChecked);
        if (result.notChecked.empty())  // a probe that could not run is tried again next time
            probed_.insert(fresh.begin(), fresh.end());
        for (const AddressInUse& found : result.found)
            holders_[found.address] = found.holder;
        // The fresh findings are cleared and rebuilt from holders_ below, so each address appears
        // once, whether it was found now or earlier.
        result.found.clear();
    }
    for (const std::uint32_t a : addresses)
        if (const auto holder = holders_.find(a); holder != holders_.end())
            result.found.push_back({a, holder->second, {}});
    return result;
}

// Does nothing while the fields have a problem or no adapter is chosen. Each address that
// AssignAvoidingInUse reports in use joins inUse_, so every later assignment skips it, and its
// text is listed only once.
void TAssignDlg::CheckAddresses()
{
    QString problem;
    std::vector<QStringList> notes;
    AssignmentInput input = Input(problem, notes);
    if (!problem.isEmpty() || setup_.adapter == nullptr)
        return;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    const CheckedAssignment checked = AssignAvoidingInUse(
        input, setup_.adapter,
        [this](const AdapterAddress& adapter, const std::vector<std::uint32_t>& addresses) {
            return CachedProbe(adapter, addresses);
        });
    QApplication::restoreOverrideCursor();
    for (const AddressInUse& found : checked.inUse) {
        inUse_.insert(found.address);
        if (!foundTexts_.contains(QString::fromStdString(found.text)))
            foundTexts_ << QString::fromStdString(found.text);
    }
    // The preview runs again with the larger inUse_, so rows_ now avoids the hosts found.
    UpdatePreview();
}

// Runs the check first and accepts only if the check leaves the planned IPs exactly as the preview
// showed them. If any moved, the dialog stays open with a message, and pressing OK again repeats
// the comparison against the new preview.
void TAssignDlg::OkClick()
{
    const std::vector<PlanRow> before = rows_;
    CheckAddresses();
    if (rows_.empty())
        return;
    // Only the planned IPs are compared, position by position, and a different row count also
    // counts as a change.
    bool same = rows_.size() == before.size();
    for (std::size_t i = 0; same && i < rows_.size(); ++i)
        same = rows_[i].ip == before[i].ip;
    if (!same) {
        Problem->setText(QStringLiteral("Addresses in use were skipped: look at the preview, then press OK again."));
        Problem->setVisible(true);
        return;
    }
    accept();
}

// Collects the device rows whose IP Address cell parses and differs from their DeviceIP cell, and
// probes those addresses from the adapter. It asks only when a host is found. With no adapter, no
// changed addresses or no host found, it returns true without asking.
bool ConfirmNewAddressesFree(const DeviceTable& table, const ListedAnswers& answers, const std::vector<int>& rows,
                             const AdapterAddress* adapter, const NeighbourProber& prober)
{
    if (adapter == nullptr)
        return true;
    // The new addresses as the update reads them; a cell it would reject is
    // told about by the update itself.
    const auto address = [&table](int column, int row) -> std::optional<std::uint32_t> {
        std::array<std::int32_t, 4> values{};
        const QByteArray text = table.Cell(column, row);
        if (!ParseDottedQuad(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), values))
            return std::nullopt;
        return AddressNumber(QuadBytes(values));
    };
    std::vector<std::uint32_t> addresses;
    for (const int row : rows) {
        if (!table.IsDeviceRow(row))
            continue;
        const auto wanted = address(DeviceTable::ColIpAddress, row);
        // A DeviceIP cell that does not parse gives nullopt, which never equals a parsed value, so
        // that row's new address is probed.
        if (wanted && wanted != address(DeviceTable::ColDeviceIp, row))
            addresses.push_back(*wanted);
    }
    if (addresses.empty())
        return true;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The listed devices are passed along with the addresses, since only hosts that are not listed
    // devices count as holders.
    const InUseCheck check = CheckAddressesInUse(*adapter, addresses, ListedDevices(table, answers), prober);
    QApplication::restoreOverrideCursor();
    if (check.found.empty())
        return true;
    QStringList lines;
    for (const AddressInUse& found : check.found)
        lines << QString::fromStdString(found.text);
    return AskQuestion(lines.join(QLatin1Char('\n')) +
                       QStringLiteral("\n\nTwo hosts with one address disturb each other. Send anyway?"));
}

// Stops with a message when the table lists no devices, and stops silently when the ticked-row
// choice is cancelled. After OK each planned row is found again by its MAC, so a row that has
// vanished is skipped, and only the values the plan has are written.
void AssignAddressesToRows(DeviceTable& table, const ListedAnswers& answers, TCfgDlg& selection,
                           const AdapterAddress* adapter, const NeighbourProber& prober, QWidget* parent)
{
    if (table.DeviceRowCount() <= 0) {
        ShowMessage(QStringLiteral("No devices are listed. Press Refresh first."));
        return;
    }
    std::vector<int> rows;
    if (!ChooseTickedRows(selection, table, rows))
        return;
    // When no rows are ticked, every device row is used; device rows are numbered from 1.
    if (rows.empty())
        for (int row = 1; row <= table.DeviceRowCount(); ++row)
            rows.push_back(row);

    TAssignDlg::Setup setup;
    setup.listed = ListedDevices(table, answers);
    for (const int row : rows) {
        MacBytes mac{};
        // A row is offered to the dialog only if its MAC cell names a device among the listed
        // answers.
        ParseMacText(table.Cell(DeviceTable::ColMac, row).toStdString(), mac);
        if (setup.listed.Find(mac) != nullptr)
            setup.chosen.push_back(mac);
    }
    setup.adapter = adapter;
    setup.prober = prober;
    // A negative prefix length means the mask is unknown, so the mask and gateway fields start
    // empty. A prefix of 24 gives 255.255.255.0.
    if (setup.adapter != nullptr && setup.adapter->prefixLength >= 0) {
        setup.mask = QString::fromStdString(DottedDecimal(AddressBytes(PrefixMask(setup.adapter->prefixLength))));
        if (const auto gateway = DefaultGatewayOf(setup.adapter->interfaceIndex))
            setup.gateway = QString::fromStdString(DottedDecimal(AddressBytes(*gateway)));
    }
    TAssignDlg dialog(std::move(setup), parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (const PlanRow& planned : dialog.Rows()) {
        const int row = table.FindRowByMac(MacCell(planned.mac));
        if (row == DeviceTable::NoRow)
            continue;
        const auto set = [&](int column, const std::optional<std::string>& value) {
            if (value)
                table.SetCell(column, row, QByteArray::fromStdString(*value));
        };
        set(DeviceTable::ColIpAddress, planned.ip);
        set(DeviceTable::ColNetMask, planned.mask);
        set(DeviceTable::ColGateway, planned.gateway);
        set(DeviceTable::ColDescription, planned.description);
    }
}

}  // namespace quillon
