#pragma once

#include "regtree.h"

#include <QModelIndex>
#include <QTreeView>
#include <map>

class QStandardItem;
class QStandardItemModel;

// The key tree: one top-level item per loaded hive, each with the hive's
// whole key hierarchy below it. The nodes belong to the readers; the view
// only remembers which node each item shows.
class NKView : public QTreeView
{
    Q_OBJECT
public:
    explicit NKView(QWidget *parent);
    ~NKView() override;

    void showNK(PREGTREENODE root);

signals:
    void currentNode(PREGTREENODE node);

public slots:
    void IndexToNode(QModelIndex i);
    void nk_unload();

private:
    void addChildItems(PREGTREENODE node, QStandardItem *item);
    void recordIndexes(PREGTREENODE node, QStandardItem *item);
    void forgetItems(QStandardItem *item);

    QStandardItemModel *model;
    std::map<QModelIndex, PREGTREENODE> indexMap;
};
