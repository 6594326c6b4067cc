/*
 * Points descriptor 1 at a temporary file until take() or destruction, keeping a duplicate of the
 * old descriptor so restore() can put it back once.
 */
#include "stdoutcapture.h"

#include <QFile>
#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    if (!m_file.open())
        return;
    // Flushes first, so that text buffered before the capture goes to the old output.
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    dup2(m_file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    restore();
}

QByteArray StdoutCapture::flushedSoFar() const
{
    // A second handle, opened by name, leaves m_file's position alone and flushes nothing.
    QFile early(m_file.fileName());
    return early.open(QIODevice::ReadOnly) ? early.readAll() : QByteArray("not read");
}

QByteArray StdoutCapture::take()
{
    restore();
    // restore() has flushed the C stream into the file; rewind to read it all.
    m_file.seek(0);
    return m_file.readAll();
}

void StdoutCapture::restore()
{
    if (m_saved < 0)
        return;
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    m_saved = -1;
}

QByteArray captureStdout(const std::function<void()> &run, QByteArray *flushedByRun)
{
    StdoutCapture capture;
    run();
    if (flushedByRun)
        *flushedByRun = capture.flushedSoFar();
    return capture.take();
}

QByteArray printedLine(const QString &text)
{
    QByteArray line = text.toLocal8Bit();
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    return line + '\n';
}
