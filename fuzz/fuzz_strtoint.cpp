// Text to integer: any text is a number or the one conversion error, and a number
// reads back the same in either notation.
#include "FuzzSupport.h"
#include "chat/StrToInt.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qint32> parsed = chat::strToInt(text);
    if (!parsed) {
        fuzz::require(chat::notAnInteger(text)
                == QStringLiteral("'%1' is not a valid integer value").arg(text),
            "a conversion error with another text", text.toUtf8());
        return 0;
    }
    const qint32 value = *parsed;
    fuzz::require(chat::strToInt(QString::number(value)) == value,
        "the decimal form reads back as another number", text.toUtf8());
    fuzz::require(
        chat::strToInt(QStringLiteral("$") + QString::number(quint32(value), 16)) == value,
        "the hexadecimal form reads back as another number", text.toUtf8());
    return 0;
}
