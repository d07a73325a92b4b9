/*
 * Runs openssl from the constructor to fill a folder with PEM certificates and keys; afterwards
 * the object only hands out their paths. The first CA has to be made before the server
 * certificates, because signing them reads its ca.pem and ca.key. serverArgs() yields options in
 * the form TdsServer takes as extraArgs, while caFile() and otherCaFile() name the CA that matches
 * and the one that does not. A failing openssl run throws, so a constructed object has its
 * complete set.
 */
#pragma once
// Throw-away certificates made with the openssl command: a CA, a second CA that signed
// nothing the server shows, a server certificate for localhost and 127.0.0.1, and one of the
// same CA made out to another name only.
#include "host_programs.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace quenlo::test {

class TestCertificates
{
public:
    // The folder must already exist and outlast the use of the paths: nothing here creates it or
    // deletes the files.
    explicit TestCertificates(const QString &folder) : m_dir(folder)
    {
        makeCa(QStringLiteral("ca"), QStringLiteral("Quenlo Test CA"));
        makeCa(QStringLiteral("other-ca"), QStringLiteral("Fremde CA"));
        makeServer(QStringLiteral("server"), QStringLiteral("DNS:localhost,IP:127.0.0.1"));
        makeServer(QStringLiteral("elsewhere"), QStringLiteral("DNS:db.elsewhere.example"));
    }

    QString caFile() const { return path(QStringLiteral("ca.pem")); }
    QString otherCaFile() const { return path(QStringLiteral("other-ca.pem")); }

    // Server switches for the TDS test server: encryption mode, the right certificate or the
    // one made out to another name.
    QStringList serverArgs(const QString &mode = QStringLiteral("required"), bool otherName = false) const
    {
        const QString name = otherName ? QStringLiteral("elsewhere") : QStringLiteral("server");
        // Each path directly follows its option, since TdsServer converts the argument after
        // --tls-cert or --tls-key to the host's form.
        return {QStringLiteral("--encrypt"), mode, QStringLiteral("--tls-cert"), path(name + QStringLiteral(".pem")),
                QStringLiteral("--tls-key"), path(name + QStringLiteral(".key"))};
    }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The host's openssl command: a Windows test under Wine runs the Linux one.
    void openssl(const QStringList &args) const
    {
        // Runs inside the certificate folder, so callers pass bare file names and no path needs
        // converting for the host.
        const HostRun run = runHostProgram(QStringLiteral("openssl"), args, m_dir.path(), 60000);
        if (!run.started)
            throw std::runtime_error("the openssl command is missing (Debian package openssl)");
        if (!run.finished || run.exitCode != 0)
            throw std::runtime_error("openssl " + args.join(u' ').toStdString() + ": " + run.errorOutput.toStdString());
    }

    static QStringList ecKey()
    {
        // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
        return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    }

    void makeCa(const QString &name, const QString &commonName) const
    {
        // -x509 turns the request into a self-signed certificate in one step.
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey()
                + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                              name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                              QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                              QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                              QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    }

    void makeServer(const QString &name, const QString &altNames) const
    {
        // Both server certificates get this same CN; only altNames tells them apart.
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ecKey()
                + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                              name + QStringLiteral(".csr"), QStringLiteral("-subj"), QStringLiteral("/CN=quenlo-test")});
        // Signing does not copy extensions from the request by default, so they come from a file.
        QFile ext(path(name + QStringLiteral(".ext")));
        if (!ext.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the certificate extensions");
        ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + altNames.toUtf8() + "\n");
        // Flushes the buffered text to disk before openssl reads it.
        ext.close();
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                 QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                 QStringLiteral("-set_serial"), QString::number(++m_serial), QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-extfile"), name + QStringLiteral(".ext"), QStringLiteral("-out"),
                 name + QStringLiteral(".pem")});
    }

    QDir m_dir;
    // Incremented before use: "server" gets 2, "elsewhere" 3, as serials must differ within one
    // CA.
    mutable int m_serial = 1;
};

} // namespace quenlo::test
