/*
 * Declares the main window, which owns every HiveReader it creates and keeps the two views built
 * by initUI.
 */
#pragma once

#include <QMainWindow>
#include <cstddef>
#include <vector>

class HiveReader;
class NKView;
class VKView;
class QLabel;
class QMenuBar;
class QStatusBar;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // For tests: how many readers the window holds.
    std::size_t readerCount() const { return hives.size(); }

signals:
    void signal_unload();

public slots:
    void loadHive();
    void loadDeletedHive();
    void unload();
    void showAbout();

private:
    void initUI();
    void load(bool deletedMode);

    QMenuBar *mainMenuBar = nullptr;
    NKView *nkView = nullptr;
    VKView *vkView = nullptr;
    QStatusBar *mainStatusBar = nullptr;
    QLabel *statusLabel = nullptr;
    // Owned raw pointers: each load appends one, even when the file is refused, and unload and the
    // destructor delete them all.
    std::vector<HiveReader *> hives;
};
