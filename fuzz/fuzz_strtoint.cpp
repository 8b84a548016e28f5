// Text to integer: any text is a number or the one conversion error, and a number
// reads back the same in either notation.
#include "FuzzSupport.h"
#include "chat/ConvertError.h"
#include "chat/StrToInt.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    qint32 value = 0;
    try {
        value = chat::strToInt(text);
    } catch (const chat::ConvertError &error) {
        // The message is a C string: a typed zero character ends it.
        QString expected = QStringLiteral("'%1' is not a valid integer value").arg(text);
        expected.truncate(
            expected.indexOf(QChar(0)) < 0 ? expected.size() : expected.indexOf(QChar(0)));
        fuzz::require(
            error.message() == expected, "a conversion error with another text", text.toUtf8());
        return 0;
    }
    fuzz::require(chat::strToInt(QString::number(value)) == value,
        "the decimal form reads back as another number", text.toUtf8());
    fuzz::require(
        chat::strToInt(QStringLiteral("$") + QString::number(quint32(value), 16)) == value,
        "the hexadecimal form reads back as another number", text.toUtf8());
    return 0;
}
