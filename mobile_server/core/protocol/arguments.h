#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <span>

// The arguments of a call, given by position (a JSON array) or by name (a JSON object), checked
// against the method's parameter list. Raises protocol::RequestError with InvalidParams.
namespace protocol {

enum class ArgumentKind {
    Text,    // a JSON string
    Integer, // a whole JSON number
    Array,   // a JSON array
    Object,  // a JSON object
    Any,     // any JSON value, null included
};

struct Parameter {
    const char* name;
    ArgumentKind kind;
    bool required = true;
};

// The arguments by parameter name; an optional parameter that was not given is absent.
QJsonObject bindArguments(const QString& method, const QJsonValue& params,
                          std::span<const Parameter> parameters);

} // namespace protocol
