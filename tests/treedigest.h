#pragma once

#include "regtree.h"

#include <QByteArray>

// A fingerprint of everything a built tree shows: every node in pre-order
// with its depth, name and time text, and every row's five texts. Two trees
// with the same digest show the same keys, rows and texts in the same order.
QByteArray treeDigest(PREGTREENODE root);
