/*
 * Builds the main window: a status bar reading Ready, File and Help menus, and a splitter with the
 * key tree to the left of the value table. Choosing a key in the tree sends its node to the table.
 * signal_unload clears both views before the readers the window owns are deleted, and the
 * destructor deletes any readers left.
 */
#include "mainwindow.h"

#include "hivereader.h"
#include "nkview.h"
#include "vkview.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QWidget>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    initUI();
    // The table copies each text it shows, so it keeps no pointer into the node it is given.
    connect(nkView, SIGNAL(currentNode(PREGTREENODE)), vkView, SLOT(showVK(PREGTREENODE)));
    // The tree goes before the table, and both before the readers.
    connect(this, SIGNAL(signal_unload()), nkView, SLOT(nk_unload()));
    connect(this, SIGNAL(signal_unload()), vkView, SLOT(vk_unload()));
}

MainWindow::~MainWindow()
{
    // The readers go before the views; the views never read a node while
    // they are destroyed.
    for (HiveReader *reader : hives)
        delete reader;
    hives.clear();
}

void MainWindow::initUI()
{
    statusLabel = new QLabel(this);
    statusLabel->setText("Ready");

    mainStatusBar = new QStatusBar(this);
    mainStatusBar->addWidget(statusLabel, 0);
    setStatusBar(mainStatusBar);

    auto *central = new QWidget(this);
    setCentralWidget(central);

    nkView = new NKView(central);
    vkView = new VKView(central);

    resize(800, 600);

    mainMenuBar = new QMenuBar(this);

    auto *fileMenu = new QMenu("File", this);
    fileMenu->addAction("Load hive", this, SLOT(loadHive()), QKeySequence(Qt::CTRL + Qt::Key_O));
    fileMenu->addAction("Load hive-deleted", this, SLOT(loadDeletedHive()), QKeySequence());
    fileMenu->addAction("Unload all", this, SLOT(unload()), QKeySequence(Qt::CTRL + Qt::Key_U));
    fileMenu->addAction("Exit", this, SLOT(close()), QKeySequence());

    auto *helpMenu = new QMenu("Help", this);
    helpMenu->addAction("About Korvelle", this, SLOT(showAbout()), QKeySequence());

    mainMenuBar->addMenu(fileMenu);
    mainMenuBar->addMenu(helpMenu);
    setMenuBar(mainMenuBar);

    auto *layout = new QHBoxLayout(central);
    auto *splitter = new QSplitter(central);
    splitter->addWidget(nkView);
    splitter->addWidget(vkView);
    splitter->setStretchFactor(0, 2);
    // Extra width is shared about 2 to 7: widening the window by 90 pixels gives the tree roughly
    // 20 and the table 70.
    splitter->setStretchFactor(1, 7);
    layout->addWidget(splitter, 0);
}
