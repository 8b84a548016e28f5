#pragma once

#include <QString>
#include <stdexcept>

namespace chat {

// A text that is not an integer. Like every error of this program it ends the
// running handler and reaches the user through the error reporter.
class ConvertError : public std::runtime_error
{
public:
    explicit ConvertError(const QString &text);

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace chat
