#include "nkview.h"

#include <QBrush>
#include <QColor>
#include <QStandardItem>
#include <QStandardItemModel>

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

    auto *item = new QStandardItem(root->name);
    if (root->deleted)
        item->setData(QBrush(QColor(200, 0, 0), Qt::SolidPattern), Qt::ForegroundRole);
    // In the model before its index is taken: a detached item has none.
    model->appendRow(QList<QStandardItem *>() << item);
    try {
        addChildItems(root, item);
    } catch (...) {
        // Out of memory part way: a half-built hive would offer items
        // without a node, so the whole load's item goes again.
        forgetItems(item);
        model->removeRow(item->row());
        throw;
    }

    setFocus();
    setModel(model);
}

void NKView::addChildItems(PREGTREENODE node, QStandardItem *item)
{
    indexMap[item->index()] = node;
    for (PREGTREENODE child : node->children) {
        auto *childItem = new QStandardItem(child->name);
        item->insertRow(item->rowCount(), QList<QStandardItem *>() << childItem);
        addChildItems(child, childItem);
    }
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
