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

// Where the contents of a row's BLOBs come from.
class BlobSource {
public:
    virtual QByteArray content(std::size_t column, const firebird::BlobId& blob) = 0;

protected:
    ~BlobSource() = default;
};

// BLOBs read from the database as they come, in `transaction`.
class DatabaseBlobs final : public BlobSource {
public:
    DatabaseBlobs(firebird::Attachment& db, firebird::Transaction& transaction)
        : m_db(db), m_transaction(transaction) {}

    QByteArray content(std::size_t, const firebird::BlobId& blob) override {
        return m_db.readBlob(m_transaction, blob.id);
    }

private:
    firebird::Attachment& m_db;
    firebird::Transaction& m_transaction;
};

// The current row as a JSON array; BLOBs are read in `transaction`.
void appendRow(QByteArray& out, const firebird::Statement& statement, firebird::Attachment& db,
               firebird::Transaction& transaction);
// The same of a row copied from the statement (Statement::row()), its BLOBs from `blobs`.
void appendRow(QByteArray& out, const firebird::Statement& statement, const char* row,
               BlobSource& blobs);
// A JSON string of WIN1254 text.
void appendText(QByteArray& out, QByteArrayView win1254);

// [{"Name", "Type", "Size", "Scale", "Nullable", "Table"}, ...] in column order; BLOBs have
// "SubType" "TEXT" or "BINARY".
QJsonArray fields(const std::vector<firebird::Column>& columns);
// The type's name as SQL writes it: "VARCHAR", "NUMERIC", "TIMESTAMP", ...
QString typeName(const firebird::ParameterType& type);

// A JSON value for a parameter or column of `type`: null; true/false; a number, read from its
// text as the client sent it (protocol::numberText), for FLOAT and DOUBLE PRECISION as the
// nearest double; a number for SMALLINT, INTEGER, BIGINT, NUMERIC and
// DECIMAL exactly as written (123456789012345678.0, 9007199254740993e0 and 1234567890123456789e-2
// are what they say), as the stored integer or as plain decimal text; a number for other types
// as a 64-bit integer when it is a whole one, else as its shortest decimal text (the server
// converts it); text in WIN1254 (a date, time or timestamp column takes ISO 8601 text; a
// binary BLOB base64). Decimal text for an integer or NUMERIC type must be held exactly too.
// Raises protocol::RequestError (OperationFailed), naming `what`, for text WIN1254 cannot hold,
// bad base64, arrays and objects, a number or decimal text that its integer or NUMERIC type
// cannot hold exactly (a fraction into INTEGER, more decimals than the scale, beyond the
// storage), and for other types but FLOAT and DOUBLE PRECISION a number that is no whole one of
// 64 bits and has more than 15 significant digits (or is too small for a normal double).
firebird::ParameterValue bind(const QJsonValue& value, const firebird::ParameterType& type,
                              const QString& what);

} // namespace jsonvalues
