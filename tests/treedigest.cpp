#include "treedigest.h"

#include <QCryptographicHash>
#include <utility>
#include <vector>

namespace {

void addText(QCryptographicHash &hash, const QString &text)
{
    // The length first, so that no two sequences of texts run together alike;
    // null and empty texts differ too.
    const qint64 length = text.isNull() ? -1 : text.size();
    hash.addData(reinterpret_cast<const char *>(&length), sizeof length);
    hash.addData(reinterpret_cast<const char *>(text.constData()), text.size() * int(sizeof(QChar)));
}

}  // namespace

QByteArray treeDigest(PREGTREENODE root)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Explicit stack: a tree may be as deep as the format allows.
    std::vector<std::pair<PREGTREENODE, qint64>> pending;
    if (root)
        pending.push_back({root, 1});
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        hash.addData(reinterpret_cast<const char *>(&depth), sizeof depth);
        addText(hash, node->name);
        addText(hash, node->time);
        const qint64 rows = qint64(node->values.size());
        hash.addData(reinterpret_cast<const char *>(&rows), sizeof rows);
        for (const REGVALUENODE *row : node->values) {
            for (const QString *text : {&row->name, &row->type, &row->data, &row->dir, &row->time})
                addText(hash, *text);
        }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            pending.push_back({*it, depth + 1});
    }
    return hash.result().toHex();
}
