#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>
#include <functional>

// What reaches file descriptor 1 between construction and `take()`. It is
// taken from the descriptor itself, since the program writes its lines
// through the C stream.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // What has reached the descriptor so far without a flush from here:
    // the lines the program flushed itself.
    QByteArray flushedSoFar() const;
    // Everything written since construction; ends the capture.
    QByteArray take();

private:
    void restore();

    QTemporaryFile m_file;
    int m_saved = -1;
};

// Standard output of `run`; `flushedByRun`, if given, gets what `run` had
// flushed itself.
QByteArray captureStdout(const std::function<void()> &run, QByteArray *flushedByRun = nullptr);

// A text as the program prints it on a line of its own: converted to the
// locale's 8-bit encoding, ending at the first NUL, then a line end.
QByteArray printedLine(const QString &text);
