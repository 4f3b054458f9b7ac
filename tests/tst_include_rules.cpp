// SPDX-License-Identifier: GPL-3.0-or-later
// The arrows between the libraries and programs that must never exist,
// read from the includes themselves: the libraries know no widgets and no
// front, the fronts share code only through the libraries, and nothing that
// ships includes the demo server's or the tests' code.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

const QString SourceDir = QStringLiteral(VANTOR_SOURCE_DIR);
const QString WidgetsIncludeDir = QStringLiteral(VANTOR_QT_WIDGETS_INCLUDE_DIR);

// Every file under `folder` (relative to the source root), or the file itself.
QStringList sourcesIn(const QString &folder)
{
    const QString path = SourceDir + QLatin1Char('/') + folder;
    if (QFileInfo(path).isFile())
        return {path};
    QStringList files;
    QDirIterator it(path, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// The names between the quotes or angle brackets of each #include.
QStringList includesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable %1>").arg(path)};
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[<\"]([^>\"]+)[>\"]"),
                                            QRegularExpression::MultilineOption);
    QStringList names;
    const QString text = QString::fromUtf8(file.readAll());
    for (auto match = include.globalMatch(text); match.hasNext();)
        names.append(match.next().captured(1));
    return names;
}

// Qt's widget headers by name (<QWidget>, <QtWidgets/QLabel>, …), read from
// the installed QtWidgets folder so the list never goes stale.
const QSet<QString> &widgetHeaders()
{
    static const QSet<QString> headers = [] {
        QSet<QString> names;
        const QStringList entries = QDir(WidgetsIncludeDir).entryList(QDir::Files);
        for (const QString &entry : entries) {
            names.insert(entry);
            names.insert(QStringLiteral("QtWidgets/") + entry);
        }
        names.insert(QStringLiteral("QtWidgets"));
        return names;
    }();
    return headers;
}

}  // namespace

class TestIncludeRules final : public QObject
{
    Q_OBJECT

private slots:
    void widgetHeadersAreFound();
    void noForbiddenArrow_data();
    void noForbiddenArrow();
};

void TestIncludeRules::widgetHeadersAreFound()
{
    // Without them the widget rows below would pass for the wrong reason.
    QVERIFY2(widgetHeaders().contains(QStringLiteral("QWidget")), qPrintable(WidgetsIncludeDir));
}

void TestIncludeRules::noForbiddenArrow_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("forbidden");  // include prefixes; "widgets" for Qt's widget headers

    const QStringList fronts{QStringLiteral("Unit1.h"), QStringLiteral("window/"), QStringLiteral("cli/"),
                             QStringLiteral("relay/"), QStringLiteral("web/")};
    const QStringList notShipped{QStringLiteral("demo-server/"), QStringLiteral("support/")};
    const QStringList libraries{QStringLiteral("src/admin"), QStringLiteral("src/settings"),
                                QStringLiteral("src/text")};

    QTest::newRow("the libraries know no widgets and no front")
        << libraries << (fronts + notShipped + QStringList{QStringLiteral("widgets")});
    QTest::newRow("text is the lowest library") << QStringList{QStringLiteral("src/text")}
                                                << QStringList{QStringLiteral("admin/"), QStringLiteral("settings/")};
    QTest::newRow("admin and settings are apart")
        << QStringList{QStringLiteral("src/admin")} << QStringList{QStringLiteral("settings/")};
    QTest::newRow("settings knows no protocol")
        << QStringList{QStringLiteral("src/settings")} << QStringList{QStringLiteral("admin/")};
    QTest::newRow("the window includes no other front")
        << QStringList{QStringLiteral("src/Unit1.h"), QStringLiteral("src/Unit1.cpp"), QStringLiteral("src/Client.cpp"),
                       QStringLiteral("src/window")}
        << (QStringList{QStringLiteral("cli/"), QStringLiteral("relay/"), QStringLiteral("web/")} + notShipped);
    QTest::newRow("the client includes no other front")
        << QStringList{QStringLiteral("src/cli")}
        << (QStringList{QStringLiteral("Unit1.h"), QStringLiteral("window/"), QStringLiteral("relay/"),
                        QStringLiteral("web/"), QStringLiteral("widgets")}
            + notShipped);
    QTest::newRow("the relay includes no other front")
        << QStringList{QStringLiteral("src/relay")}
        << (QStringList{QStringLiteral("Unit1.h"), QStringLiteral("window/"), QStringLiteral("cli/"),
                        QStringLiteral("widgets")}
            + notShipped);
    // The program hands the web console to `run`; the relay's library knows nothing of it.
    QStringList relayLibrary;
    for (const QString &name : QDir(SourceDir + QStringLiteral("/src/relay"))
                                   .entryList({QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files)) {
        if (name != QLatin1String("main.cpp"))
            relayLibrary.append(QStringLiteral("src/relay/") + name);
    }
    QTest::newRow("the relay's library knows no web console") << relayLibrary << QStringList{QStringLiteral("web/")};
    QTest::newRow("the web console includes no other front")
        << QStringList{QStringLiteral("src/web")}
        << (QStringList{QStringLiteral("Unit1.h"), QStringLiteral("window/"), QStringLiteral("cli/"),
                        QStringLiteral("widgets")}
            + notShipped);
}

void TestIncludeRules::noForbiddenArrow()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, forbidden);

    QStringList found;
    qsizetype files = 0;
    for (const QString &folder : std::as_const(folders)) {
        for (const QString &path : sourcesIn(folder)) {
            ++files;
            for (const QString &name : includesOf(path)) {
                for (const QString &rule : std::as_const(forbidden)) {
                    const bool hit =
                        rule == QLatin1String("widgets") ? widgetHeaders().contains(name) : name.startsWith(rule);
                    if (hit)
                        found.append(
                            QStringLiteral("%1 includes %2").arg(QDir(SourceDir).relativeFilePath(path), name));
                }
            }
        }
    }
    QVERIFY2(files > 0, "no sources found: the rule reads the wrong folder");
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestIncludeRules)
#include "tst_include_rules.moc"
