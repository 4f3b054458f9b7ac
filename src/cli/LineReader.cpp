// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/LineReader.h"

#include "cli/ServerOutput.h"
#include "cli/TerminalLineReader.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Reads stdin line by line from the event loop and hands each line on as a signal. Readable input
// goes through onReadable() into m_input, and takeLines() emits lines from there until the buffer
// runs dry or a receiver pauses the reader. The end of input is announced once, by finish(), and
// only after the buffered lines have been delivered.
constexpr qsizetype ReadChunk = 64 * 1024;

}  // namespace

std::unique_ptr<LineReader> LineReader::forStdin()
{
    if (isatty(STDIN_FILENO))
        return std::make_unique<TerminalLineReader>();
    return std::make_unique<StreamLineReader>();
}

// Nothing is read before start(), and the descriptor is not closed here: it stays the caller's.
StreamLineReader::StreamLineReader(int fd)
    : m_fd(fd)
{
}

void StreamLineReader::start()
{
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    // A pause set before start() still holds.
    m_notifier->setEnabled(!m_paused);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StreamLineReader::onReadable);
}

void StreamLineReader::setPaused(bool paused)
{
    if (paused == m_paused || m_finished)
        return;
    m_paused = paused;
    // At the end of input a descriptor keeps reporting itself readable, so the notifier must stay
    // off from then on.
    if (m_notifier)
        m_notifier->setEnabled(!paused && !m_atEnd);
    if (!paused) {
        // Lines read before the pause come first.
        takeLines();
        // A line just emitted may have paused the reader again; the end then waits for the next
        // resume.
        if (m_atEnd && !m_paused)
            finish();
    }
}

int StreamLineReader::printAbove(const QByteArray &bytes)
{
    return ServerOutput::writeAll(STDOUT_FILENO, bytes);
}

void StreamLineReader::onReadable()
{
    QByteArray chunk(ReadChunk, Qt::Uninitialized);
    const ssize_t n = ::read(m_fd, chunk.data(), size_t(chunk.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // A read error other than the two above is treated as the end of input too.
    if (n <= 0) {
        // The last line needs no LF.
        if (m_input.size() > 0)
            m_input.append("\n");
        // Set before the lines go out, so that a receiver that pauses and later resumes still gets
        // endOfInput().
        m_atEnd = true;
        m_notifier->setEnabled(false);
        takeLines();
        if (!m_paused)
            finish();
        return;
    }
    m_input.append(QByteArrayView(chunk.constData(), n));
    takeLines();
    if (m_paused)
        m_notifier->setEnabled(false);
}

void StreamLineReader::takeLines()
{
    QByteArray line;
    // A pause may come from a line just emitted.
    while (!m_paused) {
        switch (m_input.takeLine(&line)) {
        case Admin::LineBuffer::Take::None:
            return;
        case Admin::LineBuffer::Take::TooLong:
            // Only this line is lost; the loop goes on with the next.
            emit lineTooLong(QStringLiteral("A line of the input longer than %1 bytes was skipped")
                                 .arg(Admin::LineBuffer::MaxLineLength));
            break;
        case Admin::LineBuffer::Take::Line:
            emit lineRead(QString::fromLocal8Bit(line));
            break;
        }
    }
}

void StreamLineReader::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // Called from the notifier's own signal: let it go later.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // Ownership is released first, or the unique_ptr would delete the notifier a second time.
        m_notifier.release()->deleteLater();
    }
    emit endOfInput();
}
