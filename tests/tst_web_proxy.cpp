// SPDX-License-Identifier: GPL-3.0-or-later
// The README's reverse-proxy recipes (docs/proxy/), as they are, in front of
// the relay: the proxy (nginx or Caddy, VANTOR_TEST_PROXY) started as a
// process of the test's own on loopback with TLS, the relay as a process
// under a base path behind it, the demo server behind that. Exits 77 (a
// skip for CTest) when that proxy is not installed; scripts/deps installs both.
#include "support/DemoServerProcess.h"
#include "support/HttpClient.h"
#include "support/RelayProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <unistd.h>

#include <cstdio>
#include <memory>

using TestSupport::DemoServerProcess;
using TestSupport::HttpClient;
using TestSupport::HttpReply;
using TestSupport::httpRequest;
using TestSupport::RelayProcess;

namespace {

constexpr int Patience = 15000;  // ms; a login is a real Argon2id check
constexpr int StartPatience = 10000;
const QString BasePath = QStringLiteral("/eu-1/");
const QByteArray DemoPassword = "proxy-test-secret";
// Where the test's client comes from, and what it claims to be: the relay
// must name the first, which only the proxy can tell it.
const QHostAddress ClientAddress(QStringLiteral("127.0.0.2"));
const QByteArray ForgedAddress = "203.0.113.9";

QString proxyName()
{
    return qEnvironmentVariable("VANTOR_TEST_PROXY");
}

// Debian's place for each; /usr/sbin is not on every user's PATH.
QString proxyProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The recipe with the test's ports and files in: each text replaced must be
// there exactly once, so that a recipe changed under the test fails it
// rather than being tested half.
QString filled(QString recipe, const QList<std::pair<QString, QString>> &replacements, QString *error)
{
    for (const auto &[from, to] : replacements) {
        if (recipe.count(from) != 1) {
            *error = QStringLiteral("the recipe holds '%1' %2 times, not once").arg(from).arg(recipe.count(from));
            return {};
        }
        recipe.replace(from, to);
    }
    return recipe;
}

}  // namespace

class TestWebProxy : public QObject
{
    Q_OBJECT

private:
    QString scratch(const QString &name) const { return m_dir.filePath(name); }
    // The proxy's own configuration around the recipe, in the scratch folder;
    // empty with *error when the recipe has changed.
    QString writeProxyConfig(quint16 proxyPort, quint16 relayPort, QString *error);
    QByteArray origin() const { return "https://127.0.0.1:" + QByteArray::number(m_proxyPort); }
    HttpReply throughProxy(const QByteArray &method, const QByteArray &path,
                           const QList<std::pair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {})
    {
        HttpClient client({.port = m_proxyPort, .tls = true, .from = ClientAddress});
        QList<std::pair<QByteArray, QByteArray>> all = headers;
        all.append(std::pair<QByteArray, QByteArray>{"Connection", "close"});
        return client.exchange(httpRequest(method, path, "127.0.0.1:" + QByteArray::number(m_proxyPort), all, body));
    }
    bool makeCertificate();
    bool startProxy(const QString &config);
    QStringList loginAddresses();  // of the logins audited so far

    QTemporaryDir m_dir;
    std::unique_ptr<DemoServerProcess> m_demo;
    std::unique_ptr<RelayProcess> m_relay;
    QProcess m_proxy;
    QStringList m_proxyLog;
    quint16 m_proxyPort = 0;

private slots:
    void initTestCase();
    void cleanupTestCase();

    void theReadmeShowsTheTestedRecipes();
    void theConsoleWorksThroughTheProxy();
};

void TestWebProxy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_proxy.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_proxy, &QProcess::readyReadStandardOutput, this, [this] {
        m_proxyLog += QString::fromUtf8(m_proxy.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    });
}

void TestWebProxy::cleanupTestCase()
{
    if (m_proxy.state() == QProcess::NotRunning)
        return;
    // SIGTERM: nginx's master ends its workers, which a SIGKILL would leave behind.
    m_proxy.terminate();
    if (!QTest::qWaitFor([this] { return m_proxy.state() == QProcess::NotRunning; }, StartPatience)) {
        m_proxy.kill();
        (void)QTest::qWaitFor([this] { return m_proxy.state() == QProcess::NotRunning; }, StartPatience);
    }
}

// The README shows each recipe file whole, so that what it says is what this test runs.
void TestWebProxy::theReadmeShowsTheTestedRecipes()
{
    const QString readme = readText(QStringLiteral(VANTOR_SOURCE_DIR "/README.md"));
    QVERIFY(!readme.isEmpty());
    for (const QString &recipe : {QStringLiteral("nginx.conf"), QStringLiteral("Caddyfile")}) {
        const QString text = readText(QStringLiteral(VANTOR_SOURCE_DIR "/docs/proxy/") + recipe);
        QVERIFY2(!text.isEmpty(), qPrintable(recipe));
        QVERIFY2(readme.contains(QStringLiteral("\n") + text + QStringLiteral("```\n")),
                 qPrintable(QStringLiteral("README.md does not show docs/proxy/%1 as it is").arg(recipe)));
        QVERIFY2(text.contains(QStringLiteral("base_path = \"%1\"").arg(BasePath)), qPrintable(recipe));
    }
}

bool TestWebProxy::makeCertificate()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-keyout"), scratch(QStringLiteral("proxy.key")),
                   QStringLiteral("-out"), scratch(QStringLiteral("proxy.crt"))});
    return openssl.waitForFinished(StartPatience) && openssl.exitStatus() == QProcess::NormalExit
        && openssl.exitCode() == 0;
}

QString TestWebProxy::writeProxyConfig(quint16 proxyPort, quint16 relayPort, QString *error)
{
    const QString proxy = proxyName();
    const QString dir = m_dir.path();
    const QString certificate = scratch(QStringLiteral("proxy.crt"));
    const QString key = scratch(QStringLiteral("proxy.key"));
    if (proxy == QLatin1String("nginx")) {
        const QString site = filled(
            readText(QStringLiteral(VANTOR_SOURCE_DIR "/docs/proxy/nginx.conf")),
            {{QStringLiteral("    listen 443 ssl;\n"), QStringLiteral("    listen 127.0.0.1:%1 ssl;\n").arg(proxyPort)},
             {QStringLiteral("    listen [::]:443 ssl;\n"), QString()},
             {QStringLiteral("/etc/letsencrypt/live/admin.example.org/fullchain.pem"), certificate},
             {QStringLiteral("/etc/letsencrypt/live/admin.example.org/privkey.pem"), key},
             {QStringLiteral("proxy_pass http://127.0.0.1:8080;"),
              QStringLiteral("proxy_pass http://127.0.0.1:%1;").arg(relayPort)}},
            error);
        if (site.isEmpty() || !writeText(scratch(QStringLiteral("site.conf")), site))
            return {};
        // In the foreground, its files in the scratch folder; as root its
        // workers are nobody, who may enter the folder but read nothing there.
        const QString main = QStringLiteral("daemon off;\n%1worker_processes 1;\npid %2/nginx.pid;\nerror_log stderr;\n"
                                            "events { worker_connections 64; }\n"
                                            "http {\n    access_log off;\n    client_body_temp_path %2/client_body;\n"
                                            "    proxy_temp_path %2/proxy;\n    fastcgi_temp_path %2/fastcgi;\n"
                                            "    uwsgi_temp_path %2/uwsgi;\n    scgi_temp_path %2/scgi;\n"
                                            "    include %2/site.conf;\n}\n")
                                 .arg(geteuid() == 0 ? QStringLiteral("user nobody nogroup;\n") : QString(), dir);
        const QString path = scratch(QStringLiteral("nginx.conf"));
        return writeText(path, main) ? path : QString();
    }
    const QString site = filled(
        readText(QStringLiteral(VANTOR_SOURCE_DIR "/docs/proxy/Caddyfile")),
        {{QStringLiteral("admin.example.org {\n"),
          QStringLiteral("https://127.0.0.1:%1 {\n\ttls %2 %3\n").arg(proxyPort).arg(certificate, key)},
         {QStringLiteral("reverse_proxy 127.0.0.1:8080"), QStringLiteral("reverse_proxy 127.0.0.1:%1").arg(relayPort)}},
        error);
    if (site.isEmpty())
        return {};
    // No admin endpoint, no listener on port 80 or on other addresses, no
    // UDP (HTTP/3), no certificate authority of its own in the system's trust.
    const QString global = QStringLiteral("{\n\tadmin off\n\tauto_https disable_redirects\n\tskip_install_trust\n"
                                          "\tstorage file_system %1/caddy\n\thttp_port %2\n\thttps_port %3\n"
                                          "\tdefault_bind 127.0.0.1\n\tservers {\n\t\tprotocols h1 h2\n\t}\n}\n\n")
                               .arg(dir)
                               .arg(freePort())
                               .arg(proxyPort);
    const QString path = scratch(QStringLiteral("Caddyfile"));
    return writeText(path, global + site) ? path : QString();
}

bool TestWebProxy::startProxy(const QString &config)
{
    const QString proxy = proxyName();
    const QString dir = m_dir.path();
    if (proxy == QLatin1String("nginx")) {
        m_proxy.start(
            proxyProgram(proxy),
            {QStringLiteral("-p"), dir, QStringLiteral("-c"), config, QStringLiteral("-e"), QStringLiteral("stderr")});
    } else {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dir);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
        m_proxy.setProcessEnvironment(environment);
        m_proxy.start(proxyProgram(proxy),
                      {QStringLiteral("run"), QStringLiteral("--config"), config, QStringLiteral("--adapter"),
                       QStringLiteral("caddyfile")});
    }
    // Up once it takes a TLS connection.
    return QTest::qWaitFor(
               [this] {
                   if (m_proxy.state() == QProcess::NotRunning)
                       return true;
                   HttpClient probe({.port = m_proxyPort, .tls = true, .from = {}});
                   return probe.isConnected();
               },
               StartPatience)
        && m_proxy.state() == QProcess::Running;
}

QStringList TestWebProxy::loginAddresses()
{
    QStringList addresses;
    const auto output = m_relay->rig().run({QStringLiteral("audit"), QStringLiteral("--json")});
    for (const QString &line : output.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
        if (row.value(QLatin1String("event")).toString() == QLatin1String("login"))
            addresses << row.value(QLatin1String("address")).toString();
    }
    return addresses;
}

void TestWebProxy::theConsoleWorksThroughTheProxy()
{
    const QString proxy = proxyName();
    if (proxy.isEmpty())
        QSKIP("VANTOR_TEST_PROXY names no proxy (nginx or caddy)");
    QVERIFY2(proxy == QLatin1String("nginx") || proxy == QLatin1String("caddy"), qPrintable(proxy));
    // As root, nginx's workers (nobody) must reach their folders in here.
    if (geteuid() == 0)
        QVERIFY(QFile::setPermissions(m_dir.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    if (!makeCertificate())
        QSKIP("openssl cannot make a certificate here");

    m_demo = std::make_unique<DemoServerProcess>(
        DemoServerProcess::Options{QStringLiteral(VANTOR_DEMO_SERVER), 4711, QString::fromLatin1(DemoPassword)});
    QVERIFY(m_demo->start());
    m_relay = std::make_unique<RelayProcess>(QStringLiteral(VANTOR_RELAY));
    QVERIFY2(m_relay->unavailable().isEmpty(), qPrintable(m_relay->unavailable()));
    QVERIFY(m_relay->configure(m_demo->port(), DemoPassword, 0,
                               QStringLiteral("[web]\nlisten = \"127.0.0.1:0\"\ntrusted_proxies = [\"127.0.0.1\"]\n"
                                              "base_path = \"%1\"\n")
                                   .arg(BasePath)));
    QVERIFY(m_relay->addUser(QStringLiteral("ada"), QStringLiteral("owner"), QStringLiteral("right-password")));
    QVERIFY2(m_relay->start(), qPrintable(m_relay->log().join(u'\n')));
    const QRegularExpression listening(QStringLiteral("web console on http://127\\.0\\.0\\.1:(\\d+)/eu-1/$"));
    QVERIFY(m_relay->waitForLog(listening));
    quint16 relayPort = 0;
    for (const QString &line : m_relay->log()) {
        if (const QRegularExpressionMatch match = listening.match(line); match.hasMatch())
            relayPort = quint16(match.captured(1).toUInt());
    }
    QVERIFY(m_relay->waitForLog(QRegularExpression(QStringLiteral("logged in to the game server"))));

    m_proxyPort = freePort();
    QString error;
    const QString config = writeProxyConfig(m_proxyPort, relayPort, &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    QVERIFY2(startProxy(config), qPrintable(m_proxyLog.join(u'\n')));

    // The page, under the base path; its address without the closing slash leads there.
    const HttpReply bare = throughProxy("GET", "/eu-1");
    QVERIFY2(bare.status == 301 || bare.status == 308, qPrintable(QString::number(bare.status)));
    QVERIFY(bare.header("Location").endsWith("/eu-1/"));
    const HttpReply page = throughProxy("GET", "/eu-1/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("<label for=\"name\">Name</label>"));
    QVERIFY(!page.header("Content-Security-Policy").isEmpty());
    QCOMPARE(throughProxy("GET", "/eu-1/app.js").status, 200);

    // The login, with an address of its own and a forged one that the proxy must not pass as the client's.
    const HttpReply login =
        throughProxy("POST", "/eu-1/api/login",
                     {{"Origin", origin()}, {"Content-Type", "application/json"}, {"X-Forwarded-For", ForgedAddress}},
                     R"({"name":"ada","password":"right-password"})");
    QCOMPARE(login.status, 200);
    const QList<QByteArray> flags = login.header("Set-Cookie").split(';');
    // TLS at the proxy, believed from X-Forwarded-Proto: a Secure cookie, kept to the base path.
    QVERIFY2(flags.value(0).startsWith("__Secure-vantor_session="), flags.value(0).constData());
    QVERIFY(flags.contains(" Secure"));
    QVERIFY(flags.contains(" Path=/eu-1/"));
    QVERIFY(!login.header("Strict-Transport-Security").isEmpty());
    const QByteArray cookie = flags.value(0);
    const QString csrf = QJsonDocument::fromJson(login.body).object().value(QLatin1String("csrf")).toString();
    QVERIFY(!csrf.isEmpty());
    // The store's pages under the base path too, with the session's cookie.
    const HttpReply store = throughProxy("GET", "/eu-1/api/store", {{"Cookie", cookie}});
    QVERIFY2(store.status == 200, store.body.constData());
    QCOMPARE(QJsonDocument::fromJson(store.body).object().value(QLatin1String("log")).toBool(), true);
    // X-Forwarded-For believed: the audit names the client, not the proxy, nor what the client claimed.
    QTRY_VERIFY_WITH_TIMEOUT(!loginAddresses().isEmpty(), Patience);
    QCOMPARE(loginAddresses(), QStringList{ClientAddress.toString()});

    // The console's socket through the proxy's upgrade, from the proxy's origin.
    QWebSocket socket(QString::fromLatin1(origin()));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(tls);
    QNetworkRequest request(QUrl(QStringLiteral("wss://127.0.0.1:%1/eu-1/ws").arg(m_proxyPort)));
    request.setRawHeader("Cookie", cookie);
    QStringList messages;
    connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &message) { messages << message; });
    socket.open(request);
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, Patience);
    const auto send = [&](QJsonObject message) {
        message.insert(QStringLiteral("csrf"), csrf);
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    };
    send({{QStringLiteral("type"), QStringLiteral("hello")}, {QStringLiteral("after"), 0}});
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty() && messages.first().contains(QLatin1String("\"welcome\"")), Patience);
    // A live line: the game server's answer to a command sent through the same socket.
    send({{QStringLiteral("type"), QStringLiteral("command")},
          {QStringLiteral("line"), QStringLiteral("say through the proxy")}});
    const auto hasLine = [&](const QString &text) {
        for (const QString &message : std::as_const(messages)) {
            const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
            for (const QJsonValue line : object.value(QLatin1String("lines")).toArray()) {
                if (line.toObject().value(QLatin1String("text")).toString() == text
                    && line.toObject().value(QLatin1String("kind")).toString() == QLatin1String("server"))
                    return true;
            }
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(QStringLiteral("Server: through the proxy")), Patience);
    socket.close();
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString proxy = proxyName();
    if (!proxy.isEmpty() && proxyProgram(proxy).isEmpty()) {
        std::printf("SKIP: %s is not installed (scripts/deps installs it)\n", qPrintable(proxy));
        return 77;
    }
    TestWebProxy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_web_proxy.moc"
