#pragma once
// The machine selection's job: the plant's machines that have a network address.
#include "database/executor.h"

#include <QList>
#include <QString>

namespace quenlo {

struct MachineEntry {
    QString caption;     // Maschinen_Nr
    QString description; // Maschinengruppe
};
using MachineEntries = QList<MachineEntry>;

// In the statement's order. Throws on a database error.
MachineEntries readMachineList(db::Databases &dbs);

} // namespace quenlo
