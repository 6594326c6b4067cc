/*
 * Tests for the tree view that shows a hive's key nodes. Each test builds node trees by hand with
 * `Tree`, loads them through `showNK`, and then inspects the `QStandardItemModel` the view holds.
 * It drives the view with clicks and keys and checks the nodes that `currentNode` reports through
 * a `QSignalSpy`. Loading, moving the current index and unloading must emit nothing; only clicks,
 * Return and `IndexToNode` on a live item report a node. Further cases cover a second load, which
 * appends beside the first, `nk_unload`, and an allocation failure part way through a load.
 */
#include "nkview.h"

#include "guitestsupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QLineEdit>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

// Lets a node pointer travel inside a `QVariant`, which is how the spy's arguments are read back.
Q_DECLARE_METATYPE(PREGTREENODE)


namespace {

// A tree written as "Root(A(A1,A2),B)": the view only reads names, the
// deleted flag and children, so the trees are built by hand.
class Tree
{
public:
    // For "Root(A(A1,A2),B)" the parse fills `preorder` with Root, A, A1, A2, B, each node
    // pointing at its parent.
    Tree(const QString &text, bool deleted)
    {
        int pos = 0;
        root = parse(text, pos, nullptr);
        // Only the root carries the deleted flag; every child keeps the default.
        root->deleted = deleted;
    }
    // `root` and `preorder` hold raw pointers into `m_nodes`, so they stay valid only while this
    // `Tree` lives.
    PREGTREENODE root;
    std::vector<PREGTREENODE> preorder;

private:
    // Recursive descent: a name runs until the next '(', ',' or ')', and a '(' opens a
    // comma-separated child list that its ')' closes. `pos` is left just past what was consumed.
    PREGTREENODE parse(const QString &text, int &pos, PREGTREENODE parent)
    {
        auto node = std::make_unique<REGTREENODE>();
        PREGTREENODE raw = node.get();
        raw->parent = parent;
        m_nodes.push_back(std::move(node));
        preorder.push_back(raw);
        while (pos < text.size() && text[pos] != '(' && text[pos] != ',' && text[pos] != ')')
            raw->name += text[pos++];
        if (pos < text.size() && text[pos] == '(') {
            do {
                ++pos;
                raw->children.push_back(parse(text, pos, raw));
            } while (text[pos] == ',');
            ++pos;  // ')'
        }
        return raw;
    }
    // Owns every node, so nothing outlives the `Tree`.
    std::vector<std::unique_ptr<REGTREENODE>> m_nodes;
};

QStandardItemModel *modelOf(QTreeView *view)
{
    // Null when the view's model is not a `QStandardItemModel`; callers check this with `QVERIFY`.
    return qobject_cast<QStandardItemModel *>(view->model());
}

// The model's items in pre-order, beside the nodes they must show.
void itemsInPreorder(QAbstractItemModel *model, const QModelIndex &index, QModelIndexList &out)
{
    out << index;
    for (int r = 0; r < model->rowCount(index); ++r)
        itemsInPreorder(model, model->index(r, 0, index), out);
}

PREGTREENODE emitted(const QSignalSpy &spy, int i)
{
    // The node that the i-th emission carried as its only argument.
    return spy.at(i).at(0).value<PREGTREENODE>();
}

void click(QTreeView *view, const QModelIndex &index)
{
    // Scrolling first keeps deep items inside the viewport, so the centre of `visualRect` lands on
    // the item.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
}

}  // namespace

class NKViewTest : public QObject
{
    Q_OBJECT
private slots:
    // `QSignalSpy` can only record `PREGTREENODE` arguments once the type is registered by this
    // name.
    void initTestCase() { qRegisterMetaType<PREGTREENODE>("PREGTREENODE"); }

    void treeMirrorsNodes_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("root only") << "ROOT" << false;
        QTest::newRow("nested") << "ROOT(A(A1,A2),B,C(C1(C1a)))" << false;
        QTest::newRow("same names in different places") << "ROOT(X(X),X)" << false;
        // This name holds embedded NUL characters; the comparison checks that they reach the item
        // text intact.
        QTest::newRow("deleted-mode root") << QString("deleted-h") + QChar(0) + QChar(0) << true;
    }

    void treeMirrorsNodes()
    {
        QFETCH(QString, tree);
        QFETCH(bool, deleted);
        Tree nodes(tree, deleted);
        QWidget window;
        auto *view = new NKView(&window);
        view->resize(400, 600);
        window.resize(400, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The spy is attached before `showNK`, so the count of 0 shows that loading emits nothing.
        QSignalSpy spy(view, SIGNAL(currentNode(PREGTREENODE)));

        view->showNK(nodes.root);
        QCOMPARE(spy.count(), 0);
        QStandardItemModel *model = modelOf(view);
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->columnCount(), 1);
        QVERIFY(view->isHeaderHidden());
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);

        QModelIndexList items;
        itemsInPreorder(model, model->index(0, 0), items);
        QCOMPARE(items.size(), int(nodes.preorder.size()));
        for (int i = 0; i < items.size(); ++i) {
            const PREGTREENODE node = nodes.preorder[std::size_t(i)];
            QCOMPARE(items[i].data().toString(), node->name);
            QCOMPARE(model->rowCount(items[i]), int(node->children.size()));
            // A fresh load leaves every item collapsed.
            QVERIFY(!view->isExpanded(items[i]));
            const QVariant brush = items[i].data(Qt::ForegroundRole);
            // In deleted mode only the root gets a solid red foreground brush; every other item,
            // and every item in normal mode, has no foreground role set.
            if (i == 0 && deleted) {
                QCOMPARE(brush.value<QBrush>().color(), QColor(200, 0, 0, 255));
                QCOMPARE(brush.value<QBrush>().style(), Qt::SolidPattern);
            } else {
                QVERIFY(!brush.isValid());
            }
        }

        // Every item, clicked (twice for the last), reports its own node.
        view->expandAll();
        for (const QModelIndex &index : items)
            click(view, index);
        // Clicking the item that is already current emits again, so the count is one more than the
        // number of items.
        click(view, items.last());
        QCOMPARE(spy.count(), items.size() + 1);
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(emitted(spy, i), nodes.preorder[std::size_t(i)]);
        QCOMPARE(emitted(spy, items.size()), nodes.preorder.back());

        // A double-click opens no editor.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                           view->visualRect(items.last()).center());
        // No `QLineEdit` editor appears, and the item text stays unchanged.
        QVERIFY(!view->findChild<QLineEdit *>());
        QCOMPARE(items.last().data().toString(), nodes.preorder.back()->name);
    }

    void keyboard()
    {
        Tree nodes("ROOT(A,B)", false);
        NKView view(nullptr);
        view.show();
        // The view must be the active window for `hasFocus` to hold after `showNK`.
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.showNK(nodes.root);
        QVERIFY(view.hasFocus());
        QSignalSpy spy(&view, SIGNAL(currentNode(PREGTREENODE)));
        QStandardItemModel *model = modelOf(&view);
        view.expandAll();
        view.setCurrentIndex(model->index(0, 0));

        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Down);
        // Two Down presses from ROOT pass A and land on B, row 1 under the root. The count of 0
        // shows that moving the current index emits nothing.
        QCOMPARE(view.currentIndex(), model->index(1, 0, model->index(0, 0)));
        QCOMPARE(spy.count(), 0);

        // Return on the current item reports its node, here B.
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(emitted(spy, 0), nodes.root->children[1]);
    }

    void laterLoadAppends()
    {
        Tree first("ONE(A(A1))", false);
        Tree second("TWO", true);
        NKView view(nullptr);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.showNK(first.root);
        QStandardItemModel *model = modelOf(&view);
        const QModelIndex one = model->index(0, 0);
        view.expand(one);
        view.setCurrentIndex(model->index(0, 0, one));
        QSignalSpy spy(&view, SIGNAL(currentNode(PREGTREENODE)));

        // A second load appends a second top-level row to the same model. It leaves the first
        // tree's expansion and current index untouched and emits nothing.
        view.showNK(second.root);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(modelOf(&view), model);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0, 0).data().toString(), QString("ONE"));
        QCOMPARE(model->index(1, 0).data().toString(), QString("TWO"));
        QCOMPARE(model->rowCount(model->index(1, 0)), 0);
        QVERIFY(view.isExpanded(one));
        QCOMPARE(view.currentIndex(), model->index(0, 0, one));

        click(&view, model->index(1, 0));
        click(&view, model->index(0, 0, one));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(emitted(spy, 0), second.root);
        QCOMPARE(emitted(spy, 1), first.root->children[0]);
    }

    void unloadForgetsNodes()
    {
        Tree first("ONE(A)", false);
        Tree second("TWO", false);
        NKView view(nullptr);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy spy(&view, SIGNAL(currentNode(PREGTREENODE)));

        // Both calls are harmless on an empty view: unloading and an invalid index emit nothing.
        view.nk_unload();  // before any load
        view.IndexToNode(QModelIndex());
        QCOMPARE(spy.count(), 0);

        view.showNK(first.root);
        QStandardItemModel *model = modelOf(&view);
        const QModelIndex old = model->index(0, 0);
        view.nk_unload();
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(view.isHeaderHidden());
        // A stale index from the unloaded tree no longer maps to a node.
        view.IndexToNode(old);
        QCOMPARE(spy.count(), 0);

        view.showNK(second.root);
        QCOMPARE(model->rowCount(), 1);
        click(&view, model->index(0, 0));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(emitted(spy, 0), second.root);
    }

    // A load that runs out of memory while its items are made takes its
    // item away again; the hive shown before stays whole and clickable.
    void outOfMemoryKeepsEarlierTree_data()
    {
        QTest::addColumn<int>("failAfter");
        // `failAfter` picks which item allocation fails. "TWO(B(B1,B2),C)" has 5 nodes, so 5 hits
        // the last item and 1 the first.
        QTest::newRow("first item") << 1;
        QTest::newRow("deep inside") << 4;
        QTest::newRow("last item") << 5;
    }

    void outOfMemoryKeepsEarlierTree()
    {
        QFETCH(int, failAfter);
        Tree first("ONE(A)", false);
        Tree second("TWO(B(B1,B2),C)", false);
        NKView view(nullptr);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.showNK(first.root);
        QStandardItemModel *model = modelOf(&view);

        // The items are the only allocations of their size in `showNK`.
        failAllocation(sizeof(QStandardItem), failAfter);
        bool thrown = false;
        try {
            view.showNK(second.root);
        } catch (const std::bad_alloc &) {
            thrown = true;
        }
        failAllocation(0, 0);
        QVERIFY(thrown);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 0).data().toString(), QString("ONE"));

        QSignalSpy spy(&view, SIGNAL(currentNode(PREGTREENODE)));
        view.expandAll();
        click(&view, model->index(0, 0, model->index(0, 0)));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(emitted(spy, 0), first.root->children[0]);
        // Only one top-level row exists, so this index is invalid and must not emit.
        view.IndexToNode(model->index(1, 0));
        QCOMPARE(spy.count(), 1);

        // The same load retried without the failure succeeds and lands as the second row.
        view.showNK(second.root);
        QCOMPARE(model->rowCount(), 2);
        click(&view, model->index(1, 0));
        QCOMPARE(emitted(spy, 1), second.root);
    }
};

// Creates the `QApplication` the widget tests need and runs every slot in order.
QTEST_MAIN(NKViewTest)
#include "tst_nkview.moc"
