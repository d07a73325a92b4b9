#pragma once
// Every statement of the catalogue against one small data set full of traps (letter case,
// trailing blanks, ' ' and 'T' date-times, ties, NULLs, spans of 60 and 70 years), each case
// with the answer SQL Server gives under Latin1_General_CI_AS written down beside it.
//
// The table does not know how it is reached: a test creates the files with the trap data,
// points a pair of connections at them in any way it likes (embedded files, a TDS server in
// front of them) and compares answerOf() with the expected answer of each case.
#include "database/executor.h"
#include "database/statements.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace quenlo::test {

// How the two files are made: by the terminal's own table definitions (collations, indexes),
// or from the bare table definitions as any other tool would (no collation, no index).
enum class TrapFiles { TerminalBuilt, Plain };

// Creates MDE.sqlite and KORVANEX.sqlite in folder and fills them with the trap data.
void createTrapDatabases(const QString &folder, TrapFiles files);

// The CREATE TABLE statements of the terminal's files without collations and without indexes.
QStringList plainSchema(const QStringList &terminalSchema);

struct AnswerColumn {
    enum Kind { Text, Int, DateTime, Bytes };
    QString name;
    Kind kind;
};

struct AnswerCase {
    QString tag;
    db::Stmt statement;
    QVariantList params;          // a QDateTime is bound as the connection's dialect binds date-times
    QList<AnswerColumn> columns;  // read from every row; empty for statements without a result
    QStringList expected;         // SQL Server's answer, in the form answerOf() gives
};

// The "now" of the table, cut to the minute as the maintenance test binds it.
QDateTime answerTableMinute();

QList<AnswerCase> answerTable();

// The answer of one case: one entry per row, the columns joined by '|' (NULL reads "NULL",
// date-times "yyyy-MM-dd hh:mm:ss", bytes as hex); "changed N" for a statement without a
// result; "ERROR" when the statement fails.
QStringList answerOf(db::Databases &dbs, const AnswerCase &c);

} // namespace quenlo::test
