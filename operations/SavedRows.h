// Files the programs write, read back as rows of named text fields: a saved
// device list (discover --format csv/json/ndjson), a plan, or a run report
// (provision --report, CSV or JSON). Used where only some fields matter:
// the MACs of an expected list, the old and new values of a run.
//
// The format is told by the first byte that is not blank (after a UTF-8
// byte order mark): '[' a JSON array of objects, '{' one JSON object per
// line, anything else CSV with a header row. Field names are taken in lower
// case; a JSON null, number or boolean becomes its text ("" for null, "true",
// "false"); a JSON array becomes its texts joined by blanks, as CSV writes it.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Wire.h"

namespace quillon {

struct SavedRow {
    int line = 0;  // CSV: the record's line; JSON: the object's position, 1 up (NDJSON: its line)
    QMap<QString, QString> fields;
    QString Field(const QString& name) const { return fields.value(name); }
    bool Has(const QString& name) const { return fields.contains(name); }
};

struct SavedRows {
    std::vector<SavedRow> rows;
    QString error;  // empty when read in full
};

inline constexpr qint64 MaxSavedFileBytes = 64 * 1024 * 1024;

// At most `maxRows` rows; more are an error.
SavedRows ReadSavedRows(const QByteArray& text, std::size_t maxRows);

// The MACs of a device list, plan or report (its "mac" field), in file
// order, each once. nullopt with `error` set when the file cannot be read as
// one, a row has no valid MAC, or it holds no row.
std::optional<std::vector<MacBytes>> ReadExpectedMacs(const QByteArray& text, std::size_t maxRows, QString* error);

}  // namespace quillon
