#include "nkview.h"

#include <QBrush>
#include <QColor>
#include <QStandardItem>
#include <QStandardItemModel>
#include <memory>

NKView::NKView(QWidget *parent)
    : QTreeView(parent)
    , model(new QStandardItemModel)
{
    connect(this, SIGNAL(clicked(QModelIndex)), this, SLOT(IndexToNode(QModelIndex)));
    connect(this, SIGNAL(activated(QModelIndex)), this, SLOT(IndexToNode(QModelIndex)));
}

NKView::~NKView()
{
    delete model;
}

void NKView::showNK(PREGTREENODE root)
{
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHeaderHidden(true);

    // The hive's items are made before they join the model: once the model
    // is set on the view (every load after the first), each row added inside
    // it would cost the view its bookkeeping, for every key of the hive.
    std::unique_ptr<QStandardItem> item(new QStandardItem(root->name));
    if (root->deleted)
        item->setData(QBrush(QColor(200, 0, 0), Qt::SolidPattern), Qt::ForegroundRole);
    addChildItems(root, item.get());

    QStandardItem *top = item.get();
    model->appendRow(QList<QStandardItem *>() << item.release());
    // Indexes exist only once the items are in the model.
    try {
        recordIndexes(root, top);
    } catch (...) {
        // Out of memory part way: a half-recorded hive would offer items
        // without a node, so the whole load's item goes again.
        forgetItems(top);
        model->removeRow(top->row());
        throw;
    }

    setFocus();
    setModel(model);
}

void NKView::addChildItems(PREGTREENODE node, QStandardItem *item)
{
    for (PREGTREENODE child : node->children) {
        auto *childItem = new QStandardItem(child->name);
        item->insertRow(item->rowCount(), QList<QStandardItem *>() << childItem);
        addChildItems(child, childItem);
    }
}

// The items follow the nodes' children one to one.
void NKView::recordIndexes(PREGTREENODE node, QStandardItem *item)
{
    indexMap[item->index()] = node;
    for (int row = 0; row < item->rowCount(); ++row)
        recordIndexes(node->children[std::size_t(row)], item->child(row));
}

void NKView::forgetItems(QStandardItem *item)
{
    indexMap.erase(item->index());
    for (int row = 0; row < item->rowCount(); ++row)
        forgetItems(item->child(row));
}

void NKView::IndexToNode(QModelIndex i)
{
    const auto entry = indexMap.find(i);
    if (entry == indexMap.end())
        return;
    emit currentNode(entry->second);
}

void NKView::nk_unload()
{
    model->clear();
    // The readers are destroyed right after this; no pointer to their nodes
    // is kept past it.
    indexMap.clear();
}
