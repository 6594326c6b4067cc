#pragma once

#include <QByteArray>

// Small hives that once made one load take far more time or memory than
// their size allows, or hide what the file holds behind what it spent on
// other records. The tests load them as regression cases; the fuzzer starts
// from them.
namespace hostilehives {

// A root key whose value list names one REG_BINARY value of 0xFFFF data
// bytes 4000 times over.
QByteArray sharedLargeValue();

// 1441 free key records with valid times, each the parent of the next and
// the last the parent of the first: every deleted key's parent walk runs
// round the cycle.
QByteArray freeKeysInParentCycle();

// The shape of a hive whose subkey lists came to name zeroed or foreign
// bytes: keys in freed cells whose value lists name thousands of places in
// foreign bytes, distinct and repeated, one large value thousands of times
// and values whose data run far past their cell; keys in allocated cells
// whose value lists name foreign bytes; and keys read from the foreign
// bytes themselves; then, behind them, sixty ordinary keys with values,
// some of whose records have data in a freed cell, past their cell or
// beyond the file. Without `damaged`, the same file whose lists do not name
// the damaged keys.
QByteArray damagedKeysBeforeOrdinaryOnes(bool damaged);

// Free records: a key "Early", 2000 values that read one 64 KiB data cell,
// 3000 that read overlapping 64 KiB stretches of it, then keys "Late0" to
// "Late2" and a value "late", all below the key "A".
QByteArray freeRecordsAfterLargeOnes();

}  // namespace hostilehives
