/*
 * Fills a table from one registry node: showVK clears the model, picks the normal or deleted
 * header from the node's deleted flag, and appends one row of copied text items per value. Both
 * header setters reinstall the same model and read-only edit triggers. Only the normal one fixes
 * widths of 200 and 300 on columns 0 and 2. vk_unload prints a line and returns the table to its
 * empty normal state.
 */
#include "vkview.h"

#include <QStandardItem>
#include <QStandardItemModel>
#include <QStringList>
#include <cstdio>

VKView::VKView(QWidget *parent)
    : QTableView(parent)
    , model(new QStandardItemModel)
{
    setNormalHeader();
}

VKView::~VKView()
{
    // The model is created without a parent, so the view deletes it here.
    delete model;
}

void VKView::setNormalHeader()
{
    model->setHorizontalHeaderLabels(QStringList() << "Name" << "Type" << "Data");
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setModel(model);
    setColumnWidth(0, 200);
    setColumnWidth(2, 300);
}

void VKView::setDeletedHeader()
{
    model->setHorizontalHeaderLabels(QStringList() << "Type" << "Name" << "Dir" << "Data" << "Time");
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setModel(model);
}

void VKView::showVK(PREGTREENODE regnode)
{
    // clear() also drops the header labels, so a header setter must follow on every path.
    model->clear();
    if (!regnode) {
        setNormalHeader();
        return;
    }

    // Rows keep the view's default height: sizing tens of thousands of
    // recovered rows to their contents would cost seconds per click.
    if (regnode->deleted) {
        setDeletedHeader();
        for (const REGVALUENODE *row : regnode->values) {
            model->appendRow(QList<QStandardItem *>()
                             << new QStandardItem(row->type) << new QStandardItem(row->name)
                             << new QStandardItem(row->dir) << new QStandardItem(row->data)
                             << new QStandardItem(row->time));
        }
    } else {
        setNormalHeader();
        for (const REGVALUENODE *row : regnode->values) {
            model->appendRow(QList<QStandardItem *>() << new QStandardItem(row->name)
                                                      << new QStandardItem(row->type)
                                                      << new QStandardItem(row->data));
        }
    }
}

void VKView::vk_unload()
{
    std::fputs("vkunload\n", stdout);
    std::fflush(stdout);
    model->clear();
    setNormalHeader();
}
