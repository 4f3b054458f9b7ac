// SPDX-License-Identifier: GPL-3.0-or-later
// The relay run in the foreground, and the commands that ask the running
// relay through its control socket: schedule list, schedule run, who.
#include "relay/CommandSupport.h"
#include "relay/ControlChannel.h"
#include "relay/Run.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace Relay::Commands {

namespace {

// Asks the running relay; each answer line is a JSON object, printed as it
// came under --json, else as the fields `printEntry` picks.
int askAndPrint(const Invocation &run, const QByteArray &request,
                const std::function<void(const QJsonObject &entry)> &printEntry)
{
    QList<QByteArray> lines;
    QString error;
    if (!Relay::controlRequest(run.config, request, &lines, &error))
        return fail(run.io, error);
    for (const QByteArray &line : std::as_const(lines)) {
        if (run.parser.isSet(JsonOption))
            run.io.out << QString::fromUtf8(line) << '\n';
        else
            printEntry(QJsonDocument::fromJson(line).object());
    }
    return ExitCode::Done;
}

}  // namespace

int scheduleList(const Invocation &run)
{
    return askAndPrint(run, "list", [&run](const QJsonObject &entry) {
        const QJsonValue next = entry.value(QLatin1String("next_due"));
        run.io.out << entry.value(QLatin1String("name")).toString() << '\t'
                   << (next.isString() ? next.toString() : QStringLiteral("never")) << '\t'
                   << entry.value(QLatin1String("when")).toString();
        if (entry.contains(QLatin1String("waiting_since")))
            run.io.out << "\twaiting for an empty server since "
                       << entry.value(QLatin1String("waiting_since")).toString();
        run.io.out << '\n';
    });
}

int scheduleRun(const Invocation &run)
{
    QList<QByteArray> lines;
    QString error;
    if (!Relay::controlRequest(run.config, "run " + run.arguments.at(0).toUtf8(), &lines, &error))
        return fail(run.io, error);
    return ExitCode::Done;
}

int who(const Invocation &run)
{
    return askAndPrint(run, "who", [&run](const QJsonObject &entry) {
        run.io.out << entry.value(QLatin1String("name")).toString() << '\t'
                   << entry.value(QLatin1String("role")).toString() << '\t'
                   << entry.value(QLatin1String("from")).toString() << '\t'
                   << entry.value(QLatin1String("since")).toString() << '\n';
    });
}

int run(const Invocation &run)
{
    return Relay::runRelay(run.config, run.io);
}

}  // namespace Relay::Commands
