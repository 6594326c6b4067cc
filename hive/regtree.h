#pragma once

#include <QString>
#include <vector>

struct REGVALUENODE;

// One key of a loaded hive, or the single root of a deleted-mode load.
// A node owns the nodes in `children` and the rows in `values`; the reader
// that built the tree frees it. `parent` is a plain back-pointer.
struct REGTREENODE
{
    QString name;
    bool deleted = false;
    std::vector<REGVALUENODE *> values;
    REGTREENODE *parent = nullptr;
    QString time;
    std::vector<REGTREENODE *> children;
};

typedef REGTREENODE *PREGTREENODE;

// One row of the value table, every text ready for display. `owner` is the
// deleted root for recovered rows and null for rows of a normal load.
struct REGVALUENODE
{
    QString name;
    QString type;
    QString data;
    QString dir;
    QString time;
    PREGTREENODE owner = nullptr;
};
