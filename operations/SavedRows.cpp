/*
 * Reads saved device rows from a JSON array, from one JSON object per line, or from CSV with a
 * header row. The format is chosen by the first non-blank character once a UTF-8 byte-order mark
 * is dropped. Each row becomes a map from lower-cased field name to text, plus the line or item
 * number it came from. On any error the rows come back empty with an error text. ReadExpectedMacs
 * builds on this to collect distinct MACs, and falls back to ParsePlan when the rows yield none.
 */
#include "operations/SavedRows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unordered_set>

#include "operations/Csv.h"
#include "operations/Plan.h"

namespace quillon {

namespace {

// Flattens a JSON value to text. Doubles use 17 significant digits so they read back unchanged,
// and arrays become their items joined by spaces, so [1, true] gives "1 true". Null and objects
// give empty text.
QString Text(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Array: {
        QStringList parts;
        for (const QJsonValue& item : value.toArray())
            parts << Text(item);
        return parts.join(QLatin1Char(' '));
    }
    default:
        return {};
    }
}

SavedRow FromObject(const QJsonObject& object, int line)
{
    SavedRow row;
    row.line = line;
    // Keys are lower-cased so that lookups by a lower-case name match any spelling used in the
    // file.
    for (auto it = object.begin(); it != object.end(); ++it)
        row.fields.insert(it.key().toLower(), Text(it.value()));
    return row;
}

}  // namespace

SavedRows ReadSavedRows(const QByteArray& input, std::size_t maxRows)
{
    SavedRows result;
    QByteArray text = input;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QByteArray trimmed = text.trimmed();
    if (trimmed.startsWith('[')) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(trimmed, &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            result.error = QStringLiteral("not a JSON array: %1").arg(error.errorString());
            return result;
        }
        const QJsonArray array = document.array();
        // The whole array is checked against maxRows before any row is built.
        if (static_cast<std::size_t>(array.size()) > maxRows) {
            result.error = QStringLiteral("more than %1 rows").arg(maxRows);
            return result;
        }
        // Counts from 1, so error messages and row.line name the item as a person would count it.
        int position = 0;
        for (const QJsonValue& value : array) {
            ++position;
            if (!value.isObject()) {
                result.error = QStringLiteral("item %1 is not an object").arg(position);
                result.rows.clear();
                return result;
            }
            result.rows.push_back(FromObject(value.toObject(), position));
        }
        return result;
    }
    if (trimmed.startsWith('{')) {
        int line = 0;
        // The untrimmed text is split so line numbers match the file; blank lines are skipped but
        // still counted.
        for (const QByteArray& raw : text.split('\n')) {
            ++line;
            const QByteArray bytes = raw.trimmed();
            if (bytes.isEmpty())
                continue;
            // Checked before parsing, so the error is raised on the first non-blank line beyond
            // maxRows.
            if (result.rows.size() >= maxRows) {
                result.error = QStringLiteral("more than %1 rows").arg(maxRows);
                result.rows.clear();
                return result;
            }
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                result.error = QStringLiteral("line %1: not a JSON object").arg(line);
                result.rows.clear();
                return result;
            }
            result.rows.push_back(FromObject(document.object(), line));
        }
        return result;
    }
    // One row more than maxRows is allowed because the first row is the header.
    const CsvParse csv = ParseCsv(text, maxRows + 1);
    if (!csv.error.empty()) {
        result.error = QStringLiteral("line %1: %2").arg(csv.errorLine).arg(QString::fromStdString(csv.error));
        return result;
    }
    // Empty input yields no rows and no error; ReadExpectedMacs then reports "no device rows".
    if (csv.rows.empty())
        return result;
    QStringList header;
    for (const QByteArray& name : csv.rows.front().fields)
        header << QString::fromUtf8(name).trimmed().toLower();
    for (std::size_t i = 1; i < csv.rows.size(); ++i) {
        const CsvRow& record = csv.rows[i];
        // A record with fewer fields than the header just lacks the trailing names. Extra fields
        // would have no name to be stored under.
        if (record.fields.size() > header.size()) {
            result.error = QStringLiteral("line %1: more fields than the header").arg(record.line);
            result.rows.clear();
            return result;
        }
        SavedRow row;
        row.line = record.line;
        for (qsizetype f = 0; f < record.fields.size(); ++f)
            row.fields.insert(header[f], QString::fromUtf8(record.fields[f]));
        result.rows.push_back(std::move(row));
    }
    return result;
}

std::optional<std::vector<MacBytes>> ReadExpectedMacs(const QByteArray& text, std::size_t maxRows, QString* error)
{
    const SavedRows saved = ReadSavedRows(text, maxRows);
    std::vector<MacBytes> macs;
    QString problem = saved.error;
    // A read that succeeds but has no rows is still treated as a problem.
    if (problem.isEmpty() && saved.rows.empty())
        problem = QStringLiteral("no device rows");
    std::unordered_set<std::uint64_t> seen;
    for (const SavedRow& row : saved.rows) {
        if (!problem.isEmpty())
            break;
        MacBytes mac{};
        if (!row.Has(QStringLiteral("mac"))) {
            problem = QStringLiteral("line %1: no mac field").arg(row.line);
            break;
        }
        const std::string macText = row.Field(QStringLiteral("mac")).trimmed().toStdString();
        if (!ParseMacStrict(macText, mac)) {
            problem = QStringLiteral("line %1: \"%2\" is not a MAC").arg(row.line).arg(QString::fromStdString(macText));
            break;
        }
        // Each MAC is kept once, compared by MacNumber, in first-seen order.
        if (seen.insert(MacNumber(mac)).second)
            macs.push_back(mac);
    }
    if (!problem.isEmpty()) {
        // The plan reader may take formats of its own.
        const ParsedPlan plan = ParsePlan(text);
        // The plan is used only when it has rows and no findings. Otherwise the problem found
        // above is reported, not anything from the plan.
        if (!plan.rows.empty() && plan.findings.empty()) {
            macs.clear();
            seen.clear();
            for (const PlanRow& row : plan.rows)
                if (seen.insert(MacNumber(row.mac)).second)
                    macs.push_back(row.mac);
            return macs;
        }
        // The caller may pass a null error pointer when it only needs the result.
        if (error != nullptr)
            *error = problem;
        return std::nullopt;
    }
    return macs;
}

}  // namespace quillon
