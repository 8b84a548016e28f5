#pragma once

#include <QByteArray>
#include <QList>

// Helpers for tests that read what a helper process says, or watch this process.
namespace process {

// The rest of each line of `output` that is `word` or begins with `word` and a blank.
QList<QByteArray> said(const QByteArray &output, const QByteArray &word);

// "VmRSS" or "VmHWM" of this process, in KiB; -1 when unknown.
qint64 memoryKiB(const QByteArray &field);
bool underAddressSanitizer();

} // namespace process
