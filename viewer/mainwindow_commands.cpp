#include "mainwindow.h"

#include "hivereader.h"
#include "nkview.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <memory>
#include <new>
#include <string>

void MainWindow::loadHive()
{
    load(false);
}

void MainWindow::loadDeletedHive()
{
    load(true);
}

void MainWindow::load(bool deletedMode)
{
    const QString startDirectory = QCoreApplication::applicationDirPath();
    const QString fileName =
        QFileDialog::getOpenFileName(this, tr("Open Hive"), startDirectory, "All Files (*.*)", nullptr,
                                     QFileDialog::Options());
    if (fileName.isEmpty())
        return;

    mainStatusBar->showMessage(QString::fromUtf8("please wait……"), 2000);
    const std::string path = fileName.toUtf8().toStdString();

    bool loaded = false;
    HiveReader *reader = nullptr;
    try {
        std::unique_ptr<HiveReader> created(new HiveReader);
        // Listed before `open`: a reader whose file is refused stays listed too.
        hives.push_back(created.get());
        reader = created.release();
        if (reader->open(path.c_str())) {
            if (deletedMode)
                reader->parseDeleted();
            else
                reader->parse();
            nkView->showNK(reader->rootNode);
            loaded = true;
        }
    } catch (const std::bad_alloc &) {
        // A hive too large for the memory left fails like any other load:
        // what is already shown stays, and the half-built tree and image are
        // given back at once rather than kept until "Unload all". The list
        // keeps one (empty) reader for this load, as for every failed one.
        if (reader) {
            delete reader;
            hives.back() = new (std::nothrow) HiveReader;
            if (!hives.back())
                hives.pop_back();
        }
    }

    if (!loaded)
        QMessageBox::warning(this, "error", "invalid hive file!", QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::unload()
{
    emit signal_unload();
    for (HiveReader *reader : hives)
        delete reader;
    hives.clear();
}

void MainWindow::showAbout()
{
    const QString text = QString::fromUtf8("Version: 1.0\n"
                                           "Author: Korvelle developers\n"
                                           "Develop Tool: QT\n"
                                           "Time: Sep 15th , 2014");
    QMessageBox::about(this, "About", text);
}
