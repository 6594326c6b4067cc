#pragma once

#include "regtree.h"

#include <QTableView>

class QStandardItemModel;

// The value table: the rows of one key, or of the deleted-mode root, as
// text cells. Every text is copied, so the table never points into a tree.
class VKView : public QTableView
{
    Q_OBJECT
public:
    explicit VKView(QWidget *parent);
    ~VKView() override;

    void setNormalHeader();
    void setDeletedHeader();

public slots:
    void showVK(PREGTREENODE regnode);
    void vk_unload();

private:
    QStandardItemModel *model;
};
