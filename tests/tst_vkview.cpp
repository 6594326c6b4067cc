/*
 * Checks the value table by showing it hand-built nodes and reading back its header labels, cell
 * texts and column widths through the helpers below. A normal node must give the three columns
 * Name, Type, Data with widths 200, default and 300, while a deleted node gives five reordered
 * columns at the default width. Each showVK must replace the previous table. A null node or
 * vk_unload must leave an empty normal table, and no cell may open an editor.
 */
#include "vkview.h"

#include "stdoutcapture.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTemporaryFile>
#include <QLineEdit>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>


namespace {

// A node with one row per entry; each row is its five texts in the order
// name, type, data, dir, time.
class Node
{
public:
    // Each text is read with value(), so a missing entry becomes an empty string: the row {"Lost",
    // "VK-REG_DWORD", "5"} gets an empty dir and time, which the deleted case expects as blank
    // cells.
    Node(bool deleted, const QList<QStringList> &rows)
    {
        node.deleted = deleted;
        for (const QStringList &texts : rows) {
            auto row = std::make_unique<REGVALUENODE>();
            row->name = texts.value(0);
            row->type = texts.value(1);
            row->data = texts.value(2);
            row->dir = texts.value(3);
            row->time = texts.value(4);
            // The raw pointer is taken before the unique_ptr moves into m_rows; the row object
            // itself never moves, so node.values stays valid as long as this Node lives.
            node.values.push_back(row.get());
            m_rows.push_back(std::move(row));
        }
    }
    REGTREENODE node;

private:
    // Owns the rows that node.values points to.
    std::vector<std::unique_ptr<REGVALUENODE>> m_rows;
};

// Reads the labels from the model the view shows, so they match what its header displays.
QStringList headerLabels(QTableView *view)
{
    QStringList labels;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        labels << view->model()->headerData(c, Qt::Horizontal).toString();
    return labels;
}

QList<QStringList> tableRows(QTableView *view)
{
    QList<QStringList> rows;
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        QStringList texts;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            texts << view->model()->index(r, c).data().toString();
        rows << texts;
    }
    return rows;
}

// Column widths as the view reports them, one per model column.
QList<int> widths(QTableView *view)
{
    QList<int> w;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        w << view->columnWidth(c);
    return w;
}

const QStringList normalHeader({"Name", "Type", "Data"});
const QStringList deletedHeader({"Type", "Name", "Dir", "Data", "Time"});


}  // namespace

class VKViewTest : public QObject
{
    Q_OBJECT
private slots:
    void startsEmptyUnderNormalHeader()
    {
        VKView view(nullptr);
        QCOMPARE(headerLabels(&view), normalHeader);
        // The cast reaches QTableView::model(), since VKView's private member named model hides
        // that accessor in lookup on a VKView.
        QCOMPARE(static_cast<QTableView &>(view).model()->rowCount(), 0);
        const int d = view.horizontalHeader()->defaultSectionSize();
        // Only columns 0 and 2 get widths; column 1 keeps the header's default section size d.
        QCOMPARE(widths(&view), QList<int>({200, d, 300}));
        QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void showsRows_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QList<QStringList>>("cells");
        // A one-character string holding U+0000, used to check that texts with embedded NULs are
        // not cut short.
        const QString nul(QChar(0));

        QTest::newRow("normal key without rows") << false << QList<QStringList>() << normalHeader
                                                 << QList<QStringList>();
        QTest::newRow("normal rows, dir and time never shown")
            << false
            << QList<QStringList>({{"Count", "REG_DWORD", "7", "ignored", "ignored"},
                                   {"(Default)", "REG_SZ", "(value not set)"}})
            << normalHeader
            << QList<QStringList>({{"Count", "REG_DWORD", "7"}, {"(Default)", "REG_SZ", "(value not set)"}});
        QTest::newRow("texts kept whole: NUL, newline, empty")
            << false << QList<QStringList>({{"a" + nul + "b", "REG_MULTI_SZ", "x" + nul + "y" + nul + nul}, {"", "", ""}})
            << normalHeader
            << QList<QStringList>({{"a" + nul + "b", "REG_MULTI_SZ", "x" + nul + "y" + nul + nul}, {"", "", ""}});
        // Deleted mode reorders each row as type, name, dir, data, time: Ghost, NK, empty,
        // root/Alpha, time becomes NK, Ghost, root/Alpha, empty, time.
        QTest::newRow("deleted root: key and value rows")
            << true
            << QList<QStringList>({{"Ghost", "NK", "", "root/Alpha", "Mon Sep 15 12:34:56 2014\n"},
                                   {"Lost", "VK-REG_DWORD", "5"}})
            << deletedHeader
            << QList<QStringList>({{"NK", "Ghost", "root/Alpha", "", "Mon Sep 15 12:34:56 2014\n"},
                                   {"VK-REG_DWORD", "Lost", "", "5", ""}});
        QTest::newRow("deleted root without rows") << true << QList<QStringList>() << deletedHeader
                                                   << QList<QStringList>();
    }

    void showsRows()
    {
        QFETCH(bool, deleted);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QStringList, header);
        QFETCH(QList<QStringList>, cells);
        Node node(deleted, rows);
        VKView view(nullptr);
        view.show();
        // The window must be on screen before visualRect and the double-click below can hit a real
        // cell position.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int d = view.horizontalHeader()->defaultSectionSize();

        // Twice: the table is built afresh, never appended to.
        for (int pass = 0; pass < 2; ++pass) {
            view.showVK(&node.node);
            QCOMPARE(headerLabels(&view), header);
            QCOMPARE(tableRows(&view), cells);
            // The widths must hold on both passes; deleted mode leaves all five at the default.
            QCOMPARE(widths(&view), deleted ? QList<int>({d, d, d, d, d}) : QList<int>({200, d, 300}));
        }
        // Rows keep the default height, so the view never resizes rows to their contents.
        for (int r = 0; r < static_cast<QTableView &>(view).model()->rowCount(); ++r)
            QCOMPARE(view.rowHeight(r), view.verticalHeader()->defaultSectionSize());

        if (!cells.isEmpty()) {
            const QModelIndex cell = static_cast<QTableView &>(view).model()->index(0, 0);
            // A double-click must open no editor: no QLineEdit child appears and the first cell's
            // text stays unchanged.
            QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.visualRect(cell).center());
            QVERIFY(!view.findChild<QLineEdit *>());
            QCOMPARE(cell.data().toString(), cells[0][0]);
        }
    }

    void headerSwitchesBack()
    {
        Node deletedRoot(true, {{"Ghost", "NK", "", "root", "t"}});
        Node key(false, {{"v", "REG_DWORD", "1"}});
        VKView view(nullptr);
        const int d = view.horizontalHeader()->defaultSectionSize();

        view.showVK(&key.node);
        // The width of 77 must not survive the switch to the deleted header, and going back to
        // normal restores 200 for column 0.
        view.setColumnWidth(0, 77);  // as if dragged by the user
        view.showVK(&deletedRoot.node);
        QCOMPARE(headerLabels(&view), deletedHeader);
        QCOMPARE(widths(&view), QList<int>({d, d, d, d, d}));
        view.showVK(&key.node);
        QCOMPARE(headerLabels(&view), normalHeader);
        QCOMPARE(widths(&view), QList<int>({200, d, 300}));
        QCOMPARE(tableRows(&view), QList<QStringList>({{"v", "REG_DWORD", "1"}}));
    }

    void nullNodeLeavesEmptyNormalTable()
    {
        Node deletedRoot(true, {{"Ghost", "NK", "", "root", "t"}});
        VKView view(nullptr);
        view.showVK(&deletedRoot.node);
        // A null node after a deleted one must fall back to the normal header with no rows and the
        // fixed widths.
        view.showVK(nullptr);
        QCOMPARE(headerLabels(&view), normalHeader);
        QCOMPARE(static_cast<QTableView &>(view).model()->rowCount(), 0);
        QCOMPARE(view.columnWidth(0), 200);
        QCOMPARE(view.columnWidth(2), 300);
    }

    void unload_data()
    {
        QTest::addColumn<int>("shown");  // 0: nothing, 1: a key, 2: the deleted root
        QTest::newRow("empty table") << 0;
        QTest::newRow("normal rows") << 1;
        QTest::newRow("deleted rows") << 2;
    }

    void unload()
    {
        QFETCH(int, shown);
        Node key(false, {{"v", "REG_DWORD", "1"}});
        Node deletedRoot(true, {{"Ghost", "NK", "", "root", "t"}});
        VKView view(nullptr);
        if (shown)
            view.showVK(shown == 1 ? &key.node : &deletedRoot.node);
        // From any earlier state, vk_unload must write exactly the line vkunload to stdout and
        // leave an empty normal table.
        QCOMPARE(captureStdout([&view] { view.vk_unload(); }), QByteArray("vkunload\n"));
        QCOMPARE(headerLabels(&view), normalHeader);
        QCOMPARE(static_cast<QTableView &>(view).model()->rowCount(), 0);
        const int d = view.horizontalHeader()->defaultSectionSize();
        QCOMPARE(widths(&view), QList<int>({200, d, 300}));
    }
};

QTEST_MAIN(VKViewTest)
#include "tst_vkview.moc"
