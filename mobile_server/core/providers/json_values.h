#pragma once

#include "common/firebird_client.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>

// Values between the store database and the protocol's JSON.
//
// Out: NULL as null; SMALLINT, INTEGER and BIGINT as JSON numbers; NUMERIC and DECIMAL as exact
// decimal strings ("12.5000": all digits, never through a double); FLOAT and DOUBLE PRECISION as
// the shortest JSON number that reads back as the same double; DATE, TIME and TIMESTAMP as ISO
// 8601 strings ("2024-01-31", "09:50:00.5000", "2024-01-31T09:50:00"); CHAR (padded as the
// server gives it) and VARCHAR from WIN1254 to Unicode; BOOLEAN as true/false; text BLOBs as
// strings, other BLOBs as base64 strings.
//
// In: a value is made into what the parameter or column takes (see bind()).
namespace jsonvalues {

// The current row as a JSON array; BLOBs are read in `transaction`.
void appendRow(QByteArray& out, const firebird::Statement& statement, firebird::Attachment& db,
               firebird::Transaction& transaction);
// The same of a row copied from the statement (Statement::row()).
void appendRow(QByteArray& out, const firebird::Statement& statement, const char* row,
               firebird::Attachment& db, firebird::Transaction& transaction);
// A JSON string of WIN1254 text.
void appendText(QByteArray& out, QByteArrayView win1254);

// [{"Name", "Type", "Size", "Scale", "Nullable", "Table"}, ...] in column order; BLOBs have
// "SubType" "TEXT" or "BINARY".
QJsonArray fields(const std::vector<firebird::Column>& columns);
// The type's name as SQL writes it: "VARCHAR", "NUMERIC", "TIMESTAMP", ...
QString typeName(const firebird::ParameterType& type);

// A JSON value for a parameter or column of `type`: null; true/false; a whole number as a
// 64-bit integer, exactly; another number as a double for FLOAT and DOUBLE PRECISION, else as
// its shortest decimal text (the server converts it exactly); text in WIN1254 (a date, time or
// timestamp column takes ISO 8601 text; a binary BLOB base64). A number, or decimal text, for
// an integer or NUMERIC type must be held exactly: never rounded to the scale or cut.
// Raises protocol::RequestError (OperationFailed), naming `what`, for text WIN1254 cannot hold,
// bad base64, arrays and objects, a number that does not fit its integer or NUMERIC type, and a
// number with more digits than a JSON number carries exactly (more than 15 after the reader's
// double, or a whole number beyond 64 bits) for any type but FLOAT and DOUBLE PRECISION.
firebird::ParameterValue bind(const QJsonValue& value, const firebird::ParameterType& type,
                              const QString& what);

} // namespace jsonvalues
