// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/DatabaseUrl.h"
#include "relay/Store.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// A relay's surroundings for tests: a scratch folder with a configuration
// file naming a fresh, empty store, and the relay's commands run in-process
// against it, with their output captured.
//
// The store is SQLite in the scratch folder, or PostgreSQL when the test
// asks for it: the throw-away cluster named by VANTOR_TEST_POSTGRES_URL (a
// Unix socket), whose public schema is emptied first. Such tests skip when
// the variable is absent; scripts/test always sets it.
class RelayRig final
{
    Q_DISABLE_COPY_MOVE(RelayRig)

public:
    enum class Backend { SQLite, PostgreSQL };

    inline static constexpr char PostgresUrlVariable[] = "VANTOR_TEST_POSTGRES_URL";
    // The [server] name of the rig's configuration: what its commands read
    // by default, and what a writer of the test's rows should write.
    inline static constexpr char ServerName[] = "eu-1";

    explicit RelayRig(Backend backend);

    // For a test's initTestCase_data(): a global "backend" column, a row for
    // each backend, so that every test function runs on both.
    static void addBackendRows();
    // For its init(): a rig on the current row's backend (then skipped() or
    // unavailable() say whether the test can go on).
    static std::unique_ptr<RelayRig> forCurrentBackend();

    // Empty when the rig is ready, else why not (for QSKIP or QFAIL).
    QString unavailable() const { return m_unavailable; }
    bool skipped() const { return m_skipped; }

    const Relay::DatabaseUrl &url() const { return m_url; }
    QString configPath() const;
    QString dir() const { return m_dir.path(); }

    // Writes a password file in the scratch folder (mode 600) and returns its path.
    QString passwordFile(const QByteArray &password) const;

    struct Output
    {
        int code = -1;
        QString out;
        QString err;
    };
    // Runs `vantor-admin-relay ARGUMENTS --config <this rig's file>`, with
    // `now` for relative times and the given answers to password prompts.
    Output run(const QStringList &arguments, const QStringList &typedPasswords = {}) const;
    QDateTime now;

    // A real outage of the store and its end: for SQLite a long write
    // transaction of another connection locks every other writer out (the
    // store is created first), for PostgreSQL the cluster stops. Empty on
    // success, else the error.
    QString takeDatabaseAway();
    QString bringDatabaseBack();

private:
    Backend m_backend;
    QTemporaryDir m_dir;
    Relay::DatabaseUrl m_url;
    QString m_unavailable;
    bool m_skipped = false;
    std::unique_ptr<Relay::StoreConnection> m_lock;
};

}  // namespace TestSupport
