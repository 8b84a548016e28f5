#pragma once

#include "loadgen/ProtocolScanner.h"

namespace loadgen {

// An IRC server's lines as one client of one channel reads them: the channel's NAMES,
// then the JOINs, PARTs and QUITs that follow; PINGs answered.
class IrcScanner : public ProtocolScanner
{
public:
    IrcScanner(std::string nick, std::string channel);

    std::string greeting() const override;
    std::string lineText(std::string_view line) const override;
    void scan(const char *data, std::size_t n, ScanEvents &events) override;
    void restart() override;

private:
    void onLine(std::string_view line, ScanEvents &events);

    std::string m_nick;
    std::string m_channel;
    std::string m_line; // a line begun in an earlier read
    bool m_namesDone = false;
};

} // namespace loadgen
