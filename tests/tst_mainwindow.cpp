/*
 * Tests the main window of a registry hive viewer through its menus, dialogs, key tree and value
 * table, using a hive image built in memory by HiveWriter and saved to a temporary file. Each test
 * builds a Window, which shows the MainWindow and picks out its tree, table and status-bar label.
 * Menu commands go through runLoad, which arms a timer to answer the modal file dialog before
 * triggering the action, because the trigger blocks inside the dialog's own event loop. Message
 * boxes are answered the same way, and what each dialog showed is kept in DialogSeen or BoxSeen so
 * it can be checked after the action returns. The slots run in declaration order, so
 * exitEndsEventLoop, which runs and then ends the application loop, stays last.
 */
#include "hivereader.h"
#include "hivewriter.h"
#include "mainwindow.h"

#include "guitestsupport.h"
#include "stdoutcapture.h"
#include "nkview.h"
#include "vkview.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <new>
#include <unistd.h>


namespace {


// Calls `answer` with the next modal widget of type T once it waits in its
// own event loop: a dialog may process events while it is being shown, and one
// answered then would enter its loop afterwards and never leave it. An answer
// the dialog does not take (the file dialog may still be reading the folder)
// is given again on the next tick. Gives up after a few seconds, so a dialog
// that never comes fails the test instead of leaving a timer behind.
template <class T>
void whenModal(std::function<void(T *)> answer)
{
    // The timer has no parent and is freed only by deleteLater in stop(), so every path that ends
    // the polling must go through stop().
    auto *timer = new QTimer;
    // The state sits in shared pointers because the lambda is copied into the connection; each
    // tick must see the counts and the answered dialog left by the ticks before it.
    auto ticks = std::make_shared<int>(0);
    auto answered = std::make_shared<QPointer<T>>();
    auto hasAnswered = std::make_shared<bool>(false);
    // The loop depth at arming time is the baseline: a modal dialog's exec() adds one level, so a
    // deeper level means the dialog is really waiting in its loop.
    const int outerLoops = QThread::currentThread()->loopLevel();
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, answered, hasAnswered, answer, outerLoops] {
        const auto stop = [timer] {
            timer->stop();
            timer->deleteLater();
        };
        // Once answered, polling ends when that dialog is destroyed (the QPointer goes null) or
        // hidden; while it stays visible, the same answer is given again on the next tick.
        if (*hasAnswered && (answered->isNull() || !(*answered)->isVisible())) {
            stop();
            return;
        }
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        // Only the first modal widget of type T is ever answered; a later, different dialog is
        // ignored even if it has the same type.
        if (w && (!*hasAnswered || *answered == w) && QThread::currentThread()->loopLevel() > outerLoops) {
            *answered = w;
            *hasAnswered = true;
            answer(w);
        }
        // 500 ticks of 10 ms give up after about five seconds.
        if (++*ticks > 500)
            stop();
    });
    timer->start(10);
}

// Filled by answerFileDialog while the dialog is still open; shown stays false when no file dialog
// appeared before the timer gave up.
struct DialogSeen
{
    bool shown = false;
    QString caption;
    QString directory;
    QStringList filters;
};

// Answers the file dialog with `path`, or cancels it when `path` is empty.
void answerFileDialog(const QString &path, DialogSeen *seen = nullptr)
{
    whenModal<QFileDialog>([path, seen](QFileDialog *dialog) {
        if (seen) {
            seen->shown = true;
            seen->caption = dialog->windowTitle();
            // The folder is stored as an absolute path so it can be compared with
            // QCoreApplication::applicationDirPath().
            seen->directory = dialog->directory().absolutePath();
            seen->filters = dialog->nameFilters();
        }
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            // When the dialog's folder model already knows the file, the
            // selection can come out empty; then type the path, as a person would.
            if (dialog->selectedFiles() != QStringList(path)) {
                // The line edit is looked up by its object name; if no such child exists, the
                // dialog is accepted with whatever selection selectFile left.
                if (auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit"))
                    edit->setText(path);
            }
            static_cast<QDialog *>(dialog)->accept();
        }
    });
}

// Same role as DialogSeen, for a QMessageBox; buttons lets a test check that only Ok was offered.
struct BoxSeen
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// The box is always accepted; `seen` is written from the timer and must still exist when the box
// appears.
void answerMessageBox(BoxSeen *seen)
{
    whenModal<QMessageBox>([seen](QMessageBox *box) {
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->buttons = box->standardButtons();
        box->accept();
    });
}

// The program's lines among what was captured: Qt Test logs its warnings to
// standard output too.
QStringList ownLines(const QString &printed)
{
    // Splitting with SkipEmptyParts also drops blank lines, so one trailing newline does not turn
    // into an empty entry.
    QStringList lines;
    for (const QString &line : printed.split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith("QWARN") && !line.startsWith("QDEBUG") && !line.startsWith("QINFO"))
            lines << line;
    return lines;
}

// Menus and entries are matched by their exact display text; returns nullptr when nothing matches,
// which menus() checks with QVERIFY.
QAction *menuAction(MainWindow &w, const QString &menu, const QString &entry)
{
    // Menu-bar entries without a menu are skipped, so only real menus are searched.
    for (QAction *m : w.menuBar()->actions()) {
        if (m->text() != menu || !m->menu())
            continue;
        for (QAction *a : m->menu()->actions())
            if (a->text() == entry)
                return a;
    }
    return nullptr;
}

// Returns null when the tree has no model or a model of another class, which startUp and unloadAll
// allow.
QStandardItemModel *treeModel(QTreeView *view)
{
    return qobject_cast<QStandardItemModel *>(view->model());
}

QStringList headerLabels(QTableView *view)
{
    QStringList labels;
    // Reads the header through the model, so it follows whichever column set the window last
    // installed (three columns normally, five for recovered rows).
    for (int c = 0; c < view->model()->columnCount(); ++c)
        labels << view->model()->headerData(c, Qt::Horizontal).toString();
    return labels;
}

QStringList rowTexts(QTableView *view, int row)
{
    // Uses each cell's display text, the same strings the user sees, for comparison with the
    // expected rows.
    QStringList texts;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        texts << view->model()->index(row, c).data().toString();
    return texts;
}

// Last-write time of the deleted key Ghost; with the process zone set to UTC in initTestCase, its
// Time column text is the same on every machine.
const std::uint64_t ghostTime = HiveWriter::fileTime(2014, 9, 15, 12, 34, 56);

// ROOT with the subkeys Alpha, Beta (holding Inner) and Gamma, values on ROOT
// and Alpha, and a free cell each holding a key ("Ghost", child of Alpha) and
// a value ("Lost") for deleted mode.
QByteArray fixtureHive()
{
    // The name given here is stored in the image and comes back as the deleted-mode tree item's
    // name (see embeddedName).
    HiveWriter w;
    w.setFileName("fixture.hiv");

    // Value records are added first because key records need their offsets; the table later shows
    // Count as REG_DWORD with data 7, and Label as REG_SZ.
    const auto count = w.addValueWithData("Count", 4, QByteArray("\x07\x00\x00\x00", 4));
    const auto label = w.addValueWithData("Label", 1, HiveWriter::utf16("hello"));
    const auto a1 = w.addValueWithData("A1", 4, QByteArray("\x01\x00\x00\x00", 4));
    const auto a2 = w.addValueWithData("A2", 3, QByteArray("\x01\x02\x03\x04\x05", 5));

    HiveWriter::Key inner;
    inner.name = "Inner";
    // Children are written before their parents throughout: a subkey list takes child offsets, so
    // Inner comes before Beta, and Alpha, Beta and Gamma before ROOT.
    const auto innerOff = w.addKey(inner);

    HiveWriter::Key beta;
    beta.name = "Beta";
    beta.subkeyListOffset = w.addSubkeyList("lf", {innerOff});
    const auto betaOff = w.addKey(beta);

    HiveWriter::Key alpha;
    alpha.name = "Alpha";
    alpha.valueListOffset = w.addValueList({a1, a2});
    alpha.valueCount = 2;
    const auto alphaOff = w.addKey(alpha);

    HiveWriter::Key gamma;
    gamma.name = "Gamma";
    const auto gammaOff = w.addKey(gamma);

    HiveWriter::Key root;
    root.name = "ROOT";
    root.flags = 0x2C;
    // List order sets the tree's child order: loadShowsKeyTree expects Alpha, Beta, Gamma in this
    // sequence.
    root.subkeyListOffset = w.addSubkeyList("lf", {alphaOff, betaOff, gammaOff});
    root.valueListOffset = w.addValueList({count, label});
    root.valueCount = 2;
    const auto rootOff = w.addKey(root);
    w.setRoot(rootOff);
    w.put32(alphaOff, 0x14, rootOff);

    HiveWriter::Key ghost;
    ghost.name = "Ghost";
    ghost.lastWriteTime = ghostTime;
    ghost.parentOffset = alphaOff;
    // The false argument writes the key into a free cell; it is found only in deleted mode, where
    // its parent Alpha gives the Dir text root/Alpha.
    w.addKey(ghost, false);

    HiveWriter::Value lost;
    lost.name = "Lost";
    lost.dataType = 4;
    lost.dataSize = 0x80000004u;
    lost.dataOffset = 5;
    // Also written into a free cell; the recovered row shows the type REG_DWORD and the Data text
    // 5.
    w.addValue(lost, false);
    return w.image();
}

QString embeddedName()
{
    // The file name padded with NULs to 32 characters: 11 characters of name plus 32 - 11 = 21
    // zero characters.
    return QString("fixture.hiv") + QString(32 - 11, QChar(0));
}

}  // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT
private:
    // Holds the two input files for every test and removes them when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_hive;
    QString m_notHive;

    struct Window
    {
        // Declared before the pointers so it exists when the constructor looks up its children.
        MainWindow w;
        // Through the Qt bases: the views' own `model` members hide model().
        QTreeView *tree;
        QTableView *table;
        QLabel *ready;
        // If the window never becomes active, QVERIFY records the failure and returns from the
        // constructor early; the test body still runs with the pointers already set.
        Window()
        {
            tree = w.findChild<NKView *>();
            table = w.findChild<VKView *>();
            // The first QLabel under the status bar is taken as the permanent Ready label.
            ready = w.statusBar()->findChild<QLabel *>();
            w.show();
            QApplication::setActiveWindow(&w);
            QVERIFY(QTest::qWaitForWindowActive(&w));
        }
    };

    // Runs one menu command with the dialog answered by `path` (empty: cancel).
    static void runLoad(Window &win, const QString &entry, const QString &path, DialogSeen *seen = nullptr)
    {
        // The answer must be armed before trigger(), because trigger() returns only after the
        // dialog and the load are finished.
        answerFileDialog(path, seen);
        menuAction(win.w, "File", entry)->trigger();
    }

    static void click(QTreeView *view, const QModelIndex &index)
    {
        // Scrolling first keeps visualRect inside the viewport; for a row out of view the click
        // would otherwise land on nothing.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    }

private slots:
    void initTestCase()
    {
        // TZ is set and tzset() called before any window exists, so time text is formatted in UTC
        // everywhere in the run.
        qputenv("TZ", "UTC");
        tzset();
        QVERIFY(m_dir.isValid());
        // A name outside ASCII: the reader must get the path as UTF-8 bytes.
        m_hive = m_dir.filePath(QString::fromUtf8("fixture-\xc3\xbc\xe2\x82\xac.hiv"));
        // A plain text file of 8192 'x' bytes, which the window rejects with the "invalid hive
        // file!" box.
        m_notHive = m_dir.filePath("notahive.txt");
        QFile hive(m_hive);
        QVERIFY(hive.open(QIODevice::WriteOnly));
        hive.write(fixtureHive());
        hive.close();
        QFile text(m_notHive);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray(8192, 'x'));
    }

    void startUp()
    {
        Window win;
        // Checks the window's default state: fixed size, empty title, visible Ready label, an
        // empty tree, the three-column table with widths 200, default and 300, and no readers.
        QCOMPARE(win.w.size(), QSize(800, 600));
        QVERIFY(win.w.windowTitle().isEmpty());
        QVERIFY(win.ready);
        QCOMPARE(win.ready->text(), QString("Ready"));
        QVERIFY(win.ready->isVisible());
        QVERIFY(!win.tree->model() || win.tree->model()->rowCount() == 0);
        QCOMPARE(headerLabels(win.table), QStringList({"Name", "Type", "Data"}));
        QCOMPARE(win.table->model()->rowCount(), 0);
        QCOMPARE(win.table->columnWidth(0), 200);
        QCOMPARE(win.table->columnWidth(1), win.table->horizontalHeader()->defaultSectionSize());
        QCOMPARE(win.table->columnWidth(2), 300);
        QCOMPARE(win.w.readerCount(), std::size_t(0));

        // The tree sits to the left of the table in the central splitter.
        auto *splitter = win.w.centralWidget()->findChild<QSplitter *>();
        QVERIFY(splitter);
        QCOMPARE(splitter->widget(0), static_cast<QWidget *>(win.tree));
        QCOMPARE(splitter->widget(1), static_cast<QWidget *>(win.table));
    }

    void menus_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QKeySequence>("shortcut");
        // Each row names one menu entry and its expected shortcut; an empty QKeySequence means the
        // entry has none.
        QTest::newRow("load") << "File" << "Load hive" << QKeySequence(Qt::CTRL + Qt::Key_O);
        QTest::newRow("load deleted") << "File" << "Load hive-deleted" << QKeySequence();
        QTest::newRow("unload") << "File" << "Unload all" << QKeySequence(Qt::CTRL + Qt::Key_U);
        QTest::newRow("exit") << "File" << "Exit" << QKeySequence();
        QTest::newRow("about") << "Help" << "About Korvelle" << QKeySequence();
    }

    void menus()
    {
        QFETCH(QString, menu);
        QFETCH(QString, entry);
        QFETCH(QKeySequence, shortcut);
        MainWindow w;
        QAction *action = menuAction(w, menu, entry);
        QVERIFY(action);
        QCOMPARE(action->shortcut(), shortcut);
        QStringList titles;
        for (QAction *m : w.menuBar()->actions())
            titles << m->text();
        // Also checks that the menu bar holds exactly File and then Help.
        QCOMPARE(titles, QStringList({"File", "Help"}));
    }

    void loadShowsKeyTree()
    {
        Window win;
        DialogSeen seen;
        // Checks the file dialog's caption, starting folder and single filter, then the tree built
        // from the fixture.
        runLoad(win, "Load hive", m_hive, &seen);
        QVERIFY(seen.shown);
        QCOMPARE(seen.caption, QString("Open Hive"));
        QCOMPARE(seen.directory, QCoreApplication::applicationDirPath());
        QCOMPARE(seen.filters, QStringList({"All Files (*.*)"}));

        // The temporary "please wait" message stays after the load returns, and while it shows the
        // status bar hides the Ready label.
        QCOMPARE(win.w.statusBar()->currentMessage(), QString::fromUtf8("please wait\xe2\x80\xa6\xe2\x80\xa6"));
        QVERIFY(!win.ready->isVisible());
        QCOMPARE(win.w.readerCount(), std::size_t(1));

        QStandardItemModel *model = treeModel(win.tree);
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 1);
        const QModelIndex root = model->index(0, 0);
        QCOMPARE(root.data().toString(), QString("ROOT"));
        QCOMPARE(model->rowCount(root), 3);
        QCOMPARE(model->index(0, 0, root).data().toString(), QString("Alpha"));
        QCOMPARE(model->index(1, 0, root).data().toString(), QString("Beta"));
        QCOMPARE(model->index(2, 0, root).data().toString(), QString("Gamma"));
        const QModelIndex beta = model->index(1, 0, root);
        QCOMPARE(model->rowCount(beta), 1);
        QCOMPARE(model->index(0, 0, beta).data().toString(), QString("Inner"));
        // Items start collapsed, and the tree shows no header.
        QVERIFY(!win.tree->isExpanded(root));
        QVERIFY(!win.tree->isExpanded(beta));
        QVERIFY(win.tree->isHeaderHidden());
        // The offscreen platform leaves no window active once the dialog has
        // closed; the tree is what gets the focus when the window is active.
        QCOMPARE(win.w.focusWidget(), static_cast<QWidget *>(win.tree));
        // The window is activated again so the tree, already the focus widget, actually gets
        // keyboard focus.
        QApplication::setActiveWindow(&win.w);
        QTRY_VERIFY(win.tree->hasFocus());

        // The load alone leaves the table as it was.
        QCOMPARE(win.table->model()->rowCount(), 0);

        // The "Ready" label comes back once the message has run out.
        QTRY_VERIFY_WITH_TIMEOUT(win.ready->isVisible(), 4000);
        QVERIFY(win.w.statusBar()->currentMessage().isEmpty());
    }

    void selectingKeysFillsTable()
    {
        Window win;
        runLoad(win, "Load hive", m_hive);
        HiveReader reference;
        // A second reader parses the same file independently, and its nodes give the expected
        // table rows; children.at(0) is Alpha, the first subkey in the fixture.
        QVERIFY(reference.open(m_hive.toUtf8().constData()));
        reference.parse();
        PREGTREENODE alphaNode = reference.rootNode->children.at(0);

        QStandardItemModel *model = treeModel(win.tree);
        const QModelIndex root = model->index(0, 0);
        win.tree->expand(root);
        const QModelIndex alpha = model->index(0, 0, root);

        // Clicking a key fills the table with that key's values in their stored order, A1 before
        // A2.
        click(win.tree, alpha);
        QCOMPARE(headerLabels(win.table), QStringList({"Name", "Type", "Data"}));
        QCOMPARE(win.table->model()->rowCount(), int(alphaNode->values.size()));
        for (int r = 0; r < win.table->model()->rowCount(); ++r) {
            const REGVALUENODE *v = alphaNode->values[std::size_t(r)];
            QCOMPARE(rowTexts(win.table, r), QStringList({v->name, v->type, v->data}));
        }
        QCOMPARE(rowTexts(win.table, 0), QStringList({"A1", "REG_DWORD", "1"}));
        // REG_BINARY data is shown as hex bytes, each followed by a space, including the last.
        QCOMPARE(rowTexts(win.table, 1), QStringList({"A2", "REG_BINARY", "01 02 03 04 05 "}));

        // Arrow keys move the current item only; the table stays on Alpha.
        win.tree->setCurrentIndex(alpha);
        // Moving the current item with a key press does not refresh the table, so the window
        // reacts to clicks and activation, not to changes of the current index.
        QTest::keyClick(win.tree, Qt::Key_Up);
        QCOMPARE(win.tree->currentIndex(), root);
        QCOMPARE(rowTexts(win.table, 0).at(0), QString("A1"));

        // Return activates the current item: the root key's rows.
        QTest::keyClick(win.tree, Qt::Key_Return);
        QCOMPARE(win.table->model()->rowCount(), 2);
        QCOMPARE(rowTexts(win.table, 0), QStringList({"Count", "REG_DWORD", "7"}));
        QCOMPARE(rowTexts(win.table, 1), QStringList({"Label", "REG_SZ", "hello"}));
    }

    void deletedLoadShowsRecoveredRows()
    {
        Window win;
        QString printed;
        {
            // Deleted mode prints the path of each recovered key to standard output; the capture
            // is closed before checking the text.
            StdoutCapture capture;
            runLoad(win, "Load hive-deleted", m_hive);
            printed = QString::fromUtf8(capture.take());
        }
        QCOMPARE(ownLines(printed), QStringList({"root/Alpha"}));
        QStandardItemModel *model = treeModel(win.tree);
        QCOMPARE(model->rowCount(), 1);
        const QModelIndex item = model->index(0, 0);
        // A deleted-mode load adds one flat item, named "deleted-" plus the embedded file name,
        // with no children, drawn in solid red.
        QCOMPARE(item.data().toString(), QString("deleted-") + embeddedName());
        QCOMPARE(model->rowCount(item), 0);
        const QBrush brush = item.data(Qt::ForegroundRole).value<QBrush>();
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), QColor(200, 0, 0, 255));

        click(win.tree, item);
        // Clicking that item switches the table to five columns at the default width, one row per
        // recovered record: keys first with their path and time, then values.
        QCOMPARE(headerLabels(win.table), QStringList({"Type", "Name", "Dir", "Data", "Time"}));
        QCOMPARE(win.table->model()->rowCount(), 2);
        QCOMPARE(rowTexts(win.table, 0), QStringList({"NK", "Ghost", "root/Alpha", "", "Mon Sep 15 12:34:56 2014\n"}));
        QCOMPARE(rowTexts(win.table, 1), QStringList({"VK-REG_DWORD", "Lost", "", "5", ""}));
        const int defaultWidth = win.table->horizontalHeader()->defaultSectionSize();
        for (int c = 0; c < 5; ++c)
            QCOMPARE(win.table->columnWidth(c), defaultWidth);

        // A normal key afterwards brings back the three columns and their widths.
        runLoad(win, "Load hive", m_hive);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(1, 0).data().toString(), QString("ROOT"));
        QVERIFY(!model->index(1, 0).data(Qt::ForegroundRole).isValid());
        QCOMPARE(win.table->model()->rowCount(), 2);  // still the recovered rows
        click(win.tree, model->index(1, 0));
        QCOMPARE(headerLabels(win.table), QStringList({"Name", "Type", "Data"}));
        QCOMPARE(win.table->columnWidth(0), 200);
        QCOMPARE(win.table->columnWidth(1), defaultWidth);
        QCOMPARE(win.table->columnWidth(2), 300);
        // Each load keeps its own reader, so two loads give two readers.
        QCOMPARE(win.w.readerCount(), std::size_t(2));
    }

    void failedLoads_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("cancel");
        // Rows cross the two load commands with a rejected file and a cancelled dialog.
        QTest::newRow("not a hive") << "Load hive" << false;
        QTest::newRow("not a hive, deleted mode") << "Load hive-deleted" << false;
        QTest::newRow("cancelled") << "Load hive" << true;
        QTest::newRow("cancelled, deleted mode") << "Load hive-deleted" << true;
    }

    void failedLoads()
    {
        QFETCH(QString, entry);
        QFETCH(bool, cancel);
        Window win;
        // A good hive is loaded and selected first, so the checks afterwards can show the failed
        // attempt left tree and table as they were.
        runLoad(win, "Load hive", m_hive);
        QStandardItemModel *model = treeModel(win.tree);
        click(win.tree, model->index(0, 0));
        QCOMPARE(win.table->model()->rowCount(), 2);
        // The earlier message must expire first: showing the same text again emits no
        // messageChanged, and `message` would miss the failed load's "please wait".
        QTRY_VERIFY_WITH_TIMEOUT(win.w.statusBar()->currentMessage().isEmpty(), 4000);

        BoxSeen box;
        // A cancelled dialog shows no box, so none is armed.
        if (!cancel)
            answerMessageBox(&box);
        QString message;
        QObject::connect(win.w.statusBar(), &QStatusBar::messageChanged,
                         [&message](const QString &m) { message = m; });
        runLoad(win, entry, cancel ? QString() : m_notHive);

        QCOMPARE(box.shown, !cancel);
        if (!cancel) {
            QCOMPARE(box.title, QString("error"));
            QCOMPARE(box.text, QString("invalid hive file!"));
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(message, QString::fromUtf8("please wait\xe2\x80\xa6\xe2\x80\xa6"));
        } else {
            QVERIFY(message.isEmpty());
        }
        // A rejected file still adds a reader, while a cancelled dialog adds none and shows no
        // status message.
        QCOMPARE(win.w.readerCount(), std::size_t(cancel ? 1 : 2));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->rowCount(model->index(0, 0)), 3);
        QCOMPARE(win.table->model()->rowCount(), 2);
        QCOMPARE(rowTexts(win.table, 0).at(0), QString("Count"));
    }

    void loadOutOfMemory()
    {
        Window win;
        runLoad(win, "Load hive", m_hive);
        QStandardItemModel *model = treeModel(win.tree);

        // Armed once "please wait" shows, that is after the dialog and before
        // the reader builds its tree. The message of the first load has to be
        // gone first, or showing the same text again would not announce itself.
        QTRY_VERIFY_WITH_TIMEOUT(win.w.statusBar()->currentMessage().isEmpty(), 4000);
        // The hook fires on the first non-empty status message of the second load, making later
        // allocations fail through failAllocation.
        auto arm = QObject::connect(win.w.statusBar(), &QStatusBar::messageChanged, [](const QString &m) {
            if (!m.isEmpty()) {
                failAllocation(sizeof(REGTREENODE), 3);
            }
        });
        BoxSeen box;
        answerMessageBox(&box);
        runLoad(win, "Load hive", m_hive);
        // Disconnected before any later message can arm the failure again; failAllocation(0, 0)
        // then turns it off.
        QObject::disconnect(arm);
        QVERIFY(allocationFailed());
        failAllocation(0, 0);

        // An allocation failure is reported with the same error box as an invalid file, the reader
        // is still counted, and the earlier tree stays with its three subkeys.
        QVERIFY(box.shown);
        QCOMPARE(box.title, QString("error"));
        QCOMPARE(box.text, QString("invalid hive file!"));
        QCOMPARE(win.w.readerCount(), std::size_t(2));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->rowCount(model->index(0, 0)), 3);
        click(win.tree, model->index(0, 0));
        QCOMPARE(rowTexts(win.table, 0).at(0), QString("Count"));

        // A third load works again and adds a second top-level item and a third reader.
        runLoad(win, "Load hive", m_hive);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(win.w.readerCount(), std::size_t(3));
    }

    void unloadAll_data()
    {
        // Each entry is one load in order: "hive" is a normal load, "deleted" the deleted mode,
        // "bad" the non-hive file.
        QTest::addColumn<QStringList>("loads");  // hive, deleted or bad
        QTest::newRow("nothing loaded") << QStringList();
        QTest::newRow("one hive") << QStringList({"hive"});
        QTest::newRow("both modes and a failed load") << QStringList({"hive", "bad", "deleted"});
    }

    void unloadAll()
    {
        QFETCH(QStringList, loads);
        Window win;
        for (const QString &load : loads) {
            BoxSeen box;
            if (load == "bad")
                answerMessageBox(&box);
            // The capture only keeps deleted mode's printed paths out of the test output.
            StdoutCapture quiet;  // deleted mode prints key paths
            runLoad(win, load == "deleted" ? "Load hive-deleted" : "Load hive", load == "bad" ? m_notHive : m_hive);
        }
        // Every attempt counts, the failed one included, so readers equal loads.
        QCOMPARE(win.w.readerCount(), std::size_t(loads.size()));
        if (!loads.isEmpty()) {
            // The last item is clicked so the table has rows before the unload clears it.
            const QModelIndex last = treeModel(win.tree)->index(treeModel(win.tree)->rowCount() - 1, 0);
            click(win.tree, last);
            QVERIFY(win.table->model()->rowCount() > 0);
        }

        QString printed;
        {
            StdoutCapture capture;
            menuAction(win.w, "File", "Unload all")->trigger();
            printed = QString::fromUtf8(capture.take());
        }
        // Unloading prints "vkunload" exactly once, even with nothing loaded, and empties readers,
        // tree and table and restores the three columns with their widths.
        QCOMPARE(ownLines(printed), QStringList({"vkunload"}));
        QCOMPARE(win.w.readerCount(), std::size_t(0));
        QVERIFY(!win.tree->model() || win.tree->model()->rowCount() == 0);
        QCOMPARE(win.table->model()->rowCount(), 0);
        QCOMPARE(headerLabels(win.table), QStringList({"Name", "Type", "Data"}));
        QCOMPARE(win.table->columnWidth(0), 200);
        QCOMPARE(win.table->columnWidth(2), 300);

        // A load afterwards starts the tree afresh, and its item shows its own keys.
        runLoad(win, "Load hive", m_hive);
        QStandardItemModel *model = treeModel(win.tree);
        QCOMPARE(model->rowCount(), 1);
        click(win.tree, model->index(0, 0));
        QCOMPARE(rowTexts(win.table, 0), QStringList({"Count", "REG_DWORD", "7"}));
        QCOMPARE(win.w.readerCount(), std::size_t(1));
    }

    void shortcuts()
    {
        Window win;
        DialogSeen seen;
        answerFileDialog(QString(), &seen);
        // Ctrl+O opens the same file dialog; cancelling it adds no reader.
        QTest::keyClick(&win.w, Qt::Key_O, Qt::ControlModifier);
        QVERIFY(seen.shown);
        QCOMPARE(win.w.readerCount(), std::size_t(0));

        runLoad(win, "Load hive", m_hive);
        // The offscreen platform activates no window once the dialog has gone.
        QApplication::setActiveWindow(&win.w);
        QVERIFY(QTest::qWaitForWindowActive(&win.w));
        QString printed;
        {
            StdoutCapture capture;
            QTest::keyClick(&win.w, Qt::Key_U, Qt::ControlModifier);
            printed = QString::fromUtf8(capture.take());
        }
        QCOMPARE(ownLines(printed), QStringList({"vkunload"}));
        QCOMPARE(win.w.readerCount(), std::size_t(0));
    }

    void about()
    {
        Window win;
        BoxSeen box;
        answerMessageBox(&box);
        // The About box is answered like any message box; only its title and exact text are
        // checked.
        menuAction(win.w, "Help", "About Korvelle")->trigger();
        QVERIFY(box.shown);
        QCOMPARE(box.title, QString("About"));
        QCOMPARE(box.text,
                 QString("Version: 1.0\nAuthor: Korvelle developers\nDevelop Tool: QT\nTime: Sep 15th , 2014"));
    }

    void realHiveLoads()
    {
        // The path is built from a compile-time definition; the test is skipped when the shared
        // hive is not on disk.
        const QString path = QStringLiteral(KORVELLE_SHARED_HIVES) + "/NTUSER_regipy.DAT";
        if (!QFile::exists(path))
            QSKIP("shared hives not present");
        Window win;
        runLoad(win, "Load hive", path);
        QStandardItemModel *model = treeModel(win.tree);
        QCOMPARE(model->rowCount(), 1);
        // Every key of the hive is an item: hivex counts 1812.
        int items = 0;
        // Counts rows recursively at every depth, the root item included, so the total equals the
        // number of keys in the hive.
        std::function<void(const QModelIndex &)> count = [&](const QModelIndex &parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                ++items;
                count(model->index(r, 0, parent));
            }
        };
        count(QModelIndex());
        QCOMPARE(items, 1812);
    }

    // Last: it ends the application's event loop.
    void exitEndsEventLoop()
    {
        Window win;
        // The trigger is queued with a zero delay so it runs only once exec() has started its
        // loop; Exit must then end that loop with code 0 and hide the window.
        QTimer::singleShot(0, [&win] { menuAction(win.w, "File", "Exit")->trigger(); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!win.w.isVisible());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in the order they are
// declared.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
