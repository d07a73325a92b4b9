#pragma once
// Whether the ODBC driver manager knows a driver, asked through ODBC itself: unixODBC on
// Linux, Windows' driver manager (under Wine its bridge to the host's unixODBC) on Windows.
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <iterator>

namespace quenlo::test {

inline bool odbcDriverInstalled(const QString &name)
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    bool found = false;
    // The wide call on both: Windows builds define UNICODE, which makes SQLDrivers the wide one.
    SQLWCHAR description[512];
    SQLWCHAR attributes[2048];
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (!found
           && SQL_SUCCEEDED(SQLDriversW(env, direction, description, SQLSMALLINT(std::size(description)),
                                       &descriptionLength, attributes, SQLSMALLINT(std::size(attributes)),
                                       &attributesLength))) {
        found = QString::fromUtf16(reinterpret_cast<const char16_t *>(description)) == name;
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

} // namespace quenlo::test
