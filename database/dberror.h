#pragma once
#include <QString>
#include <stdexcept>

namespace quenlo::db {

// Every failure of the database layer: connecting, a statement, reading a column.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace quenlo::db
