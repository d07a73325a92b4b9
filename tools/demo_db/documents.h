#pragma once
// The documents of the demo plant: article data sheets and technical drawings, drawn by our
// own code so that the demo holds every document kind the terminal shows.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace quenlo::demo {

enum class Shape { Shaft, Plate, Cap };

struct ShaftStep {
    double length = 0;   // mm
    double diameter = 0; // mm
};

struct Hole {
    double x = 0, y = 0; // mm from the plate's left and top edge
    double diameter = 0;
};

struct Check {
    QString feature, nominal, gauge, frequency;
};

struct Article {
    QString number;        // Mat_Nr
    QString name;
    QString material;
    QString blank;         // raw part
    QString weight;
    QString drawingNumber;
    QString customer;
    int secondsPerPiece = 0;
    QString packaging;
    QString revision;
    QString released;      // release date as printed on the documents
    QList<Check> checks;

    Shape shape = Shape::Shaft;
    QList<ShaftStep> shaft;        // Shaft: steps from left to right
    double width = 0, height = 0;  // Plate: outline; Cap: outer diameter and height
    double thickness = 0;          // Plate: thickness; Cap: wall
    QList<Hole> holes;             // Plate
};

// The PDFs carry `stamp` as their creation date, so that equal input gives equal bytes.
QByteArray articleSheetPdf(const Article &a, const QDateTime &stamp);
QByteArray articleSheetRtf(const Article &a);
QByteArray drawingPng(const Article &a);
QByteArray drawingPdf(const Article &a, const QDateTime &stamp);

// The work instruction from which samples/Arbeitsanweisung.docx is converted (make_docx.sh).
QByteArray workInstructionRtf();

// Text as RTF: control characters escaped, Latin-1 as \'hh, the rest as \uN?.
QByteArray rtfEscape(const QString &text);

} // namespace quenlo::demo
