// Comma-separated values as RFC 4180 describes them: fields separated by
// commas, records by line breaks; a field that holds a comma, a double
// quote, a line break or leading or trailing blanks is written in double
// quotes, with each double quote inside doubled.
//
// The writer ends each record with a line feed alone; the reader takes line
// feeds, CR LF pairs and lone CRs, skips a UTF-8 byte order mark and blank
// lines, and refuses what is not well formed (an unterminated quoted field,
// text after a closing quote, a double quote inside an unquoted field).
#pragma once

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <string>
#include <vector>

namespace quillon {

// One field, quoted where needed.
QByteArray CsvField(const QByteArray& text);
// The fields joined by commas, with a line feed at the end.
QByteArray CsvRecord(const QList<QByteArray>& fields);

struct CsvRow {
    int line = 0;  // the line the record starts on, 1 up
    QList<QByteArray> fields;
};

struct CsvParse {
    std::vector<CsvRow> rows;
    std::string error;  // empty when the text was read in full
    int errorLine = 0;
};

// Reads at most `maxRows` records; more are an error.
CsvParse ParseCsv(const QByteArray& text, std::size_t maxRows);

}  // namespace quillon
