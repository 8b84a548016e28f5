// What every receiver does with the bytes of one read: cut at the first zero byte,
// then kind and payload, or the conversion error for a kind that is not a digit.
#include "FuzzSupport.h"
#include "chat/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray received(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray text = chat::workingCopy(received);
    fuzz::require(received.startsWith(text), "the working copy is no prefix", received);
    fuzz::require(!text.contains('\0'), "the working copy holds a zero byte", received);
    fuzz::require(text.size() == received.size() || received.at(text.size()) == '\0',
        "the working copy ends before the first zero byte", received);

    const bool digit = !text.isEmpty() && text.at(0) >= '0' && text.at(0) <= '9';
    const std::optional<chat::Message> message = chat::parseText(text);
    if (message) {
        fuzz::require(digit, "a text without a digit kind was accepted", received);
        fuzz::require(message->kind == text.at(0) - '0' && message->payload == text.mid(1),
            "kind and payload do not make up the text", received);
    } else {
        fuzz::require(!digit, "a digit kind was refused", received);
        fuzz::require(
            chat::kindError(text).endsWith(QStringLiteral("' is not a valid integer value")),
            "a conversion error with another text", received);
    }
    return 0;
}
