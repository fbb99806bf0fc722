/*
 * Writes CSV fields and records, and reads CSV text into rows that each carry the line their
 * record starts on. CsvRecord joins fields that CsvField quotes one by one. ParseCsv walks the
 * bytes once with a single index. It counts lines as it consumes breaks, including breaks inside
 * quoted fields. It stops at the first malformed spot and reports that spot's line.
 */
#include "operations/Csv.h"

namespace quillon {

QByteArray CsvField(const QByteArray& text)
{
    // A blank or tab at either end also forces quotes, so the value survives readers that trim
    // fields; an empty field stays unquoted.
    const bool quote = text.contains(',') || text.contains('"') || text.contains('\n') || text.contains('\r') ||
                       (!text.isEmpty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
                                            text.back() == '\t'));
    if (!quote)
        return text;
    QByteArray quoted;
    quoted.reserve(text.size() + 2);
    quoted.append('"');
    for (char c : text) {
        // Each double quote inside is doubled, so a"b is written as "a""b".
        if (c == '"')
            quoted.append('"');
        quoted.append(c);
    }
    quoted.append('"');
    return quoted;
}

QByteArray CsvRecord(const QList<QByteArray>& fields)
{
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line.append(',');
        line.append(CsvField(fields[i]));
    }
    line.append('\n');
    return line;
}

CsvParse ParseCsv(const QByteArray& text, std::size_t maxRows)
{
    CsvParse result;
    const qsizetype n = text.size();
    // A UTF-8 byte order mark at the very start is skipped so that it does not become part of the
    // first field.
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int line = 1;

    // Consumes one line break at i (LF, CR LF or CR); false when there is none.
    const auto lineBreak = [&text, n, &i, &line]() {
        if (i < n && text[i] == '\n') {
            ++i;
        } else if (i < n && text[i] == '\r') {
            ++i;
            if (i < n && text[i] == '\n')
                ++i;
        } else {
            return false;
        }
        ++line;
        return true;
    };
    const auto fail = [&result](int at, std::string why) {
        result.error = std::move(why);
        result.errorLine = at;
        return result;
    };

    while (i < n) {
        if (lineBreak())
            continue;  // a blank line
        // The check runs before a record is read, so exactly maxRows records pass and the next
        // non-blank line fails.
        if (result.rows.size() == maxRows)
            return fail(line, "more than " + std::to_string(maxRows) + " rows");
        CsvRow row;
        row.line = line;
        for (;;) {
            QByteArray field;
            if (i < n && text[i] == '"') {
                // Remembered so that a quote left open to the end of the text is reported on the
                // line where it opened.
                const int opened = line;
                ++i;
                for (;;) {
                    if (i == n)
                        return fail(opened, "a quoted field is not closed");
                    const char c = text[i];
                    if (c == '"') {
                        // A doubled quote inside a quoted field stands for one quote character.
                        if (i + 1 < n && text[i + 1] == '"') {
                            field.append('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // Line breaks kept inside the field still advance the line count; a CR counts
                    // only when no LF follows it, so CR LF counts once.
                    if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n')))
                        ++line;
                    field.append(c);
                    ++i;
                }
                // After the closing quote only a comma, a line break or the end of the text may
                // follow; "a"b fails here.
                if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
                    return fail(line, "text after the closing double quote of a field");
            } else {
                while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    if (text[i] == '"')
                        return fail(line, "a double quote inside a field that does not start with one");
                    field.append(text[i]);
                    ++i;
                }
            }
            row.fields.append(field);
            // A comma means another field follows; a trailing comma yields an empty last field on
            // the next pass.
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        result.rows.push_back(std::move(row));
        // Consumes this record's line break, if there is one, so the next pass starts on a fresh
        // line.
        lineBreak();
    }
    return result;
}

}  // namespace quillon
