#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <span>
#include <string_view>
#include <vector>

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

// A call's arguments, one per parameter of the method, looked up by parameter name.
class Arguments {
public:
    Arguments(std::span<const Parameter> parameters, std::vector<QJsonValue> values)
        : m_parameters(parameters), m_values(std::move(values)) {}

    // Undefined for an optional argument that was not given (and for a name not in the list).
    QJsonValue value(std::string_view name) const;
    bool has(std::string_view name) const { return !value(name).isUndefined(); }
    QString text(std::string_view name) const { return value(name).toString(); }
    // The arguments given, by name.
    QJsonObject toObject() const;

private:
    std::span<const Parameter> m_parameters;
    std::vector<QJsonValue> m_values;
};

// parameters must outlive the result.
Arguments bindArguments(const QString& method, const QJsonValue& params,
                        std::span<const Parameter> parameters);

} // namespace protocol
