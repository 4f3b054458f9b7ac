// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/DatabaseUrl.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// Turns the store's URL into a DatabaseUrl, or into a message that says what is wrong with it.
// parseDatabaseUrl() splits off the scheme by hand, since an SQLite path is taken literally and
// only a PostgreSQL URL goes through QUrl; driverName() then maps the kind to Qt's SQL driver.
constexpr char SqliteScheme[] = "sqlite";
const QStringList PostgresSchemes = {QStringLiteral("postgresql"), QStringLiteral("postgres")};

Relay::DatabaseUrlParse failure(const QString &message)
{
    return {std::nullopt, message};
}

}  // namespace

QString Relay::DatabaseUrl::driverName() const
{
    return kind == Kind::SQLite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
}

Relay::DatabaseUrlParse Relay::parseDatabaseUrl(const QString &text)
{
    const QString forms = QStringLiteral("expected sqlite:///PATH or postgresql://USER@HOST[:PORT]/DBNAME");
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return failure(forms);
    const QString scheme = text.left(schemeEnd);
    DatabaseUrl url;

    if (scheme == QLatin1String(SqliteScheme)) {
        // Taken as written: a file name may hold '%', '?' or '#'.
        url.kind = DatabaseUrl::Kind::SQLite;
        url.path = text.mid(schemeEnd + 3);
        if (!url.path.startsWith(u'/') || url.path.size() < 2)
            return failure(QStringLiteral("the SQLite file must be an absolute path (sqlite:///var/lib/...)"));
        return {url, {}};
    }
    if (!PostgresSchemes.contains(scheme))
        return failure(forms);

    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid())
        return failure(forms);
    if (!parsed.password().isEmpty())
        return failure(QStringLiteral("no password in the URL: give it in ~/.pgpass or the file named by PGPASSFILE"));
    url.kind = DatabaseUrl::Kind::PostgreSQL;
    url.user = parsed.userName();
    url.host = parsed.host();
    // The path's leading slash goes: "/relay" gives "relay". A second slash, as in "/a/b", is
    // caught below.
    url.databaseName = parsed.path().mid(1);
    if (parsed.port() != -1)
        url.port = parsed.port();
    const QUrlQuery query(parsed);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key != QLatin1String("host"))
            return failure(QStringLiteral("unknown URL parameter '%1' (only host= is known)").arg(key));
        // The host stands either before the path or in host=, so "user@/db?host=/run/postgresql"
        // passes and "user@db1/db?host=db2" does not.
        if (!url.host.isEmpty())
            return failure(QStringLiteral("the host is given twice"));
        url.host = value;
    }
    if (url.databaseName.isEmpty() || url.databaseName.contains(u'/'))
        return failure(QStringLiteral("the URL must name the database after the host: postgresql://USER@HOST/DBNAME"));
    return {url, {}};
}
