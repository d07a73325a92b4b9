#include "jobs/machinelist.h"

#include "database/query.h"
#include "database/statements.h"

namespace quenlo {

MachineEntries readMachineList(db::Databases &dbs)
{
    db::Query query(dbs.mde);
    query.open(db::Stmt::MachineList);
    MachineEntries entries;
    entries.reserve(query.recordCount());
    for (; !query.eof(); query.next())
        entries.append({query.asString(QStringLiteral("Maschinen_Nr")), query.asString(QStringLiteral("Maschinengruppe"))});
    return entries;
}

} // namespace quenlo
