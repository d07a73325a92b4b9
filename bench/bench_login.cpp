// SQL Server login over the wire (Qt's ODBC driver, FreeTDS, the TDS test server on loopback)
// without encryption and encrypted with the certificate checked against a CA, in one run: the
// median login of each and their ratio. A login is what start-up and every reconnect cost.
//
// bench_login [--runs N]   logins per mode (40)
#include "database/connection.h"
#include "database/schema.h"
#include "tests/support/tds_server.h"
#include "tests/support/test_certificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenlo;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> logins(db::Connection &c, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        c.open();
        ms.push_back(t.nsecsElapsed() / 1e6);
        c.close();
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("runs"), QStringLiteral("logins per mode"), QStringLiteral("N"),
                      QStringLiteral("40")});
    parser.addHelpOption();
    parser.process(app);
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    qputenv("QUENLO_SOURCE_DIR", QUENLO_SOURCE_DIR);

    QTemporaryDir dir;
    db::createSqliteDatabases(dir.path());
    const test::TestCertificates certs(dir.path());
    // "on": the server encrypts what each client asks for, so both modes meet the same server.
    test::TdsServer server(dir.path(), certs.serverArgs(QStringLiteral("on")));

    db::Connection plain(QStringLiteral("bench-plain"));
    server.pointAt(plain, QStringLiteral("MDE"));
    db::Connection encrypted(QStringLiteral("bench-encrypted"));
    server.pointAt(encrypted, QStringLiteral("MDE"));
    encrypted.setEncrypt(QStringLiteral("require"));
    encrypted.setCaFile(certs.caFile());

    logins(plain, 2); // warm: the driver loaded, the section written
    logins(encrypted, 2);
    std::vector<double> a, b;
    for (int round = 0; round < 4; ++round) { // interleaved, so a busy machine weighs on both
        const auto pa = logins(plain, runs / 4 + 1);
        const auto pb = logins(encrypted, runs / 4 + 1);
        a.insert(a.end(), pa.begin(), pa.end());
        b.insert(b.end(), pb.begin(), pb.end());
    }
    const double ma = median(a), mb = median(b);
    std::printf("login without encryption: median %.2f ms (%zu logins)\n", ma, a.size());
    std::printf("login encrypted, certificate checked: median %.2f ms (%zu logins)\n", mb, b.size());
    std::printf("ratio encrypted / plain: %.2f\n", mb / ma);
    std::printf("handshakes seen by the server: %lld\n",
                static_cast<long long>(server.log().count(QStringLiteral("tls handshake done"))));
    return 0;
}
