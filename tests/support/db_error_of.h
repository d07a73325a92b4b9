#pragma once
// The message of the DbError a call throws; empty when it throws none.
#include "database/dberror.h"

#include <QString>

namespace quenlo::testing {

template <typename Fn>
QString errorOf(Fn fn)
{
    try {
        fn();
    } catch (const db::DbError &e) {
        return e.message().isEmpty() ? QStringLiteral("<empty message>") : e.message();
    }
    return {};
}

} // namespace quenlo::testing
