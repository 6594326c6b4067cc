/*
 * Runs the viewer: sets the system codec for local 8-bit text, shows the main window, then runs
 * the event loop.
 */
#include "mainwindow.h"

#include <QApplication>
#include <QTextCodec>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("System"));
    MainWindow window;
    window.show();
    return app.exec();
}
