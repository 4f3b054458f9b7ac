// SPDX-License-Identifier: GPL-3.0-or-later
// The web console's certificate renewed while the relay runs: the relay as
// a process, SIGHUP as systemctl reload sends it, TLS connections on loopback.
#include "support/HttpClient.h"
#include "support/RelayProcess.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <memory>

using TestSupport::RelayProcess;

namespace {

// The upper limit for each openssl run and for each wait on a reload; a wait that is satisfied
// earlier returns at once.
constexpr int Patience = 10000;  // ms

// A port nothing listens on: the relay's game server is away, which the web console does not mind.
quint16 freePort()
{
    // Port 0 lets the system choose. The listener is a local, so it closes on return and the
    // number is left with nobody behind it; 0 means listening failed.
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// A keep-alive HTTPS connection, and the name its certificate was given.
class TlsClient final
{
    Q_DISABLE_COPY_MOVE(TlsClient)

public:
    explicit TlsClient(quint16 port)
        : m_client({.port = port, .tls = true, .from = {}})
    {
    }

    // value(0) gives an empty string where the subject has no common name, so such a certificate
    // fails the comparison in a test instead of reading past the list.
    QString commonName() const { return m_client.peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0); }
    int get() { return m_client.exchange(TestSupport::httpRequest("GET", "/", "127.0.0.1")).status; }

private:
    TestSupport::HttpClient m_client;
};

}  // namespace

// Tells certificates apart by their common name, which equals the name of their files.
// initTestCase() makes the pairs once; init() then puts the first pair in place and starts a fresh
// relay for each test and data row. A test overwrites web.crt and web.key, calls reload(), and
// looks at what a connection opened afterwards is shown.
class TestWebTlsReload : public QObject
{
    Q_OBJECT

private:
    QString pem(const QString &name) const { return m_dir.filePath(name); }
    // The name is both file stem and common name: "first" gives first.crt, first.key and the
    // subject /CN=first. Each call generates a key of its own, which is why second.crt does not
    // fit first.key.
    bool makePair(const QString &name)
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-keyout"), pem(name + QStringLiteral(".key")),
                       QStringLiteral("-out"), pem(name + QStringLiteral(".crt"))});
        // waitForFinished() is false if openssl could not be started or ran out of time. The exit
        // code means something only after a normal exit, hence the order.
        return openssl.waitForFinished(Patience) && openssl.exitStatus() == QProcess::NormalExit
            && openssl.exitCode() == 0;
    }
    // What the relay is configured with: web.crt and web.key, written over as a renewal writes them.
    static bool put(const QString &to, const QByteArray &bytes)
    {
        // Truncating matters when the new content is shorter than the old: no tail of the previous
        // file stays behind. A short write counts as failure.
        QFile file(to);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Certificate and key are named separately so that a test can install two files that do not
    // belong together.
    bool install(const QString &certificate, const QString &key)
    {
        return put(pem(QStringLiteral("web.crt")), contents(pem(certificate)))
            && put(pem(QStringLiteral("web.key")), contents(pem(key)));
    }
    bool reload(int *reloadsBefore, const QRegularExpression &outcome)
    {
        // Counted before the signal is sent: the wait is for one match more than this, so a line
        // already in the log cannot pass for the answer to this SIGHUP.
        const int before = m_relay->count(outcome);
        *reloadsBefore = before;
        if (::kill(pid_t(m_relay->process().processId()), SIGHUP) != 0)
            return false;
        return QTest::qWaitFor([&] { return m_relay->count(outcome) > before; }, Patience);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<RelayProcess> m_relay;
    quint16 m_webPort = 0;

private slots:
    void initTestCase();
    void init();
    void cleanup() { m_relay.reset(); }

    void newConnectionsGetTheRenewedCertificate();
    void aBadFileKeepsThePairInUse_data();
    void aBadFileKeepsThePairInUse();
};

void TestWebTlsReload::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, not just this function.
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    if (!makePair(QStringLiteral("first")) || !makePair(QStringLiteral("second")))
        QSKIP("openssl cannot make a certificate here");
    QVERIFY(put(pem(QStringLiteral("broken.crt")), "-----BEGIN CERTIFICATE-----\nnot base64\n"));
}

void TestWebTlsReload::init()
{
    // The folder outlives each test, and the one before may have replaced or removed web.crt, so
    // the first pair is restored before the relay starts.
    QVERIFY(install(QStringLiteral("first.crt"), QStringLiteral("first.key")));
    m_relay = std::make_unique<RelayProcess>(QStringLiteral(VANTOR_RELAY));
    QVERIFY2(m_relay->unavailable().isEmpty(), qPrintable(m_relay->unavailable()));
    // The web console listens on port 0 and gets a port from the system, so the real number has to
    // be read from the log below.
    QVERIFY(m_relay->configure(freePort(), "server password", 0,
                               QStringLiteral("[web]\nlisten = \"127.0.0.1:0\"\ncertificate = \"%1\"\nkey = \"%2\"\n")
                                   .arg(pem(QStringLiteral("web.crt")), pem(QStringLiteral("web.key")))));
    QVERIFY2(m_relay->start(), qPrintable(m_relay->log().join(u'\n')));
    const QRegularExpression listening(QStringLiteral("web console on https://127\\.0\\.0\\.1:(\\d+)"));
    QVERIFY(m_relay->waitForLog(listening));
    for (const QString &line : m_relay->log()) {
        if (const QRegularExpressionMatch match = listening.match(line); match.hasMatch())
            m_webPort = quint16(match.captured(1).toUInt());
    }
    QVERIFY(m_webPort != 0);
}

void TestWebTlsReload::newConnectionsGetTheRenewedCertificate()
{
    // Opened before the files change; the name it reports comes from its own handshake.
    TlsClient kept(m_webPort);
    QCOMPARE(kept.commonName(), QStringLiteral("first"));
    QCOMPARE(kept.get(), 200);

    QVERIFY(install(QStringLiteral("second.crt"), QStringLiteral("second.key")));
    int before = 0;
    // The pattern names "second", so a reload that kept the first pair does not satisfy it.
    QVERIFY2(
        reload(&before, QRegularExpression(QStringLiteral("certificate for new connections: second, valid until"))),
        qPrintable(m_relay->log().join(u'\n')));

    TlsClient renewed(m_webPort);
    QCOMPARE(renewed.commonName(), QStringLiteral("second"));
    QCOMPARE(renewed.get(), 200);
    // The connection opened before the reload goes on as it was.
    QCOMPARE(kept.get(), 200);
    // A new handshake would show "second" by now, so the name proves that the 200 came over the
    // old connection.
    QCOMPARE(kept.commonName(), QStringLiteral("first"));
}

void TestWebTlsReload::aBadFileKeepsThePairInUse_data()
{
    QTest::addColumn<QString>("certificate");  // in the scratch folder; empty: the file is removed
    QTest::addColumn<QString>("key");
    // A regular expression, appended to a longer one by the test, which is why the dots in file
    // names are escaped.
    QTest::addColumn<QString>("why");  // in the relay's log
    // Both files are sound by themselves; only comparing the two shows the mismatch.
    QTest::newRow("a renewed certificate beside the old key")
        << "second.crt"
        << "first.key"
        << "the key .*web\\.key is not the certificate .*web\\.crt's";
    QTest::newRow("no PEM certificate") << "broken.crt"
                                        << "first.key"
                                        << "web\\.crt holds no PEM certificate";
    QTest::newRow("a certificate where the key belongs") << "first.crt"
                                                         << "first.crt"
                                                         << "web\\.key holds no PEM private key";
    QTest::newRow("the certificate removed") << ""
                                             << "first.key"
                                             << "cannot read the certificate .*web\\.crt";
}

void TestWebTlsReload::aBadFileKeepsThePairInUse()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, why);
    // install() cannot express a missing file: with an empty name it would leave an empty web.crt,
    // which is another case than none.
    if (certificate.isEmpty()) {
        QVERIFY(QFile::remove(pem(QStringLiteral("web.crt"))));
        QVERIFY(put(pem(QStringLiteral("web.key")), contents(pem(key))));
    } else
        QVERIFY(install(certificate, key));
    int before = 0;
    // One pattern asks for both the decision to keep the certificate and the reason for it.
    QVERIFY2(
        reload(&before, QRegularExpression(QStringLiteral("the web console keeps the certificate it had: .*") + why)),
        qPrintable(m_relay->log().join(u'\n')));
    TlsClient client(m_webPort);
    QCOMPARE(client.commonName(), QStringLiteral("first"));
    QCOMPARE(client.get(), 200);
    // Refusing the files must not end the relay either.
    QCOMPARE(m_relay->process().state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestWebTlsReload)
#include "tst_web_tls_reload.moc"
