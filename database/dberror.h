#pragma once
#include <QString>
#include <stdexcept>

namespace quenlo::db {

// Every failure of the database layer: connecting, a statement, reading a column.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &message, int serverError = 0, const QString &sqlState = QString())
        : std::runtime_error(message.toStdString()), m_message(message), m_serverError(serverError),
          m_sqlState(sqlState)
    {
    }
    const QString &message() const { return m_message; }
    // SQL Server's error number (1222 lock time-out, 8115 overflow, 18456 login …); 0 when the
    // failure came from elsewhere.
    int serverError() const { return m_serverError; }
    // The ODBC state of the failure ("HYT00" or "S1T00": the statement's time-out ran out),
    // when known.
    const QString &sqlState() const { return m_sqlState; }

private:
    QString m_message;
    int m_serverError = 0;
    QString m_sqlState;
};

} // namespace quenlo::db
