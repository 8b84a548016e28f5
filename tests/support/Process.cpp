/*
 * Picks a helper's marked lines out of its output and reads facts about the running process.
 */
#include "support/Process.h"

#include <QFile>

namespace process {

QList<QByteArray> said(const QByteArray &output, const QByteArray &word)
{
    QList<QByteArray> found;
    // For the word "port", "port 80" gives "80", a bare "port" gives an empty entry, and "ports 1"
    // is skipped.
    for (const QByteArray &line : output.split('\n'))
        if (line == word || line.startsWith(word + ' '))
            found.append(line.mid(word.size() + 1));
    return found;
}

qint64 memoryKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // From "VmRSS:   1234 kB" the part after the colon is trimmed and its first word, 1234,
    // converted.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool underAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

} // namespace process
