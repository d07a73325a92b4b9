// A stand-in terminal for the tests of clean ends: converts one file as the documents' threads
// do, and is killed by the test while LibreOffice works.
//   conversion_child namespaces|guard GUARD-PROGRAM CONVERTER FILE
#include "app/settings.h"
#include "documents/kind.h"
#include "documents/officeconversion.h"
#include "documents/officeprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <cstdio>

using namespace quenlo;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: conversion_child namespaces|guard GUARD-PROGRAM CONVERTER FILE\n");
        return 2;
    }
    setOfficeNamespaces(args.at(1) == u"namespaces");
    setOfficeGuardProgram(args.at(2));
    Settings s;
    s.converter = args.at(3);
    s.conversionTimeoutSeconds = 3600; // the test ends it, never the time limit
    setSettings(s);
    setConversionCacheFolder(QDir::tempPath() + QStringLiteral("/cache"));
    QFile file(args.at(4));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray bytes = file.readAll();

    QThread *conversion = QThread::create([bytes] {
        QString message;
        convertToPdf(bytes, detectDocumentKind(bytes), ConversionPriority::Tap, &message);
    });
    QObject::connect(conversion, &QThread::finished, &app, &QCoreApplication::quit);
    conversion->start();
    const int rc = app.exec();
    conversion->wait();
    delete conversion;
    return rc;
}
