#pragma once

#include "loadgen/ProtocolScanner.h"

namespace loadgen {

// The chat's texts as one client reads them. The host writes whole texts but the
// reader sees reads. The rule used here, given that every nickname of this bench starts
// with a letter and every chat line it sends ends with the '#' of its token: a text
// starts at the start of a read that follows a text boundary, right after a nickname
// request, after a '#' that is not followed by "seq", or where a digit follows a name
// separator. A text that starts with '1' is a nickname request (the host sends it
// alone); '2' starts a user list; '0' a chat line.
class ChatScanner : public ProtocolScanner
{
public:
    explicit ChatScanner(std::string nick);

    std::string greeting() const override { return {}; }
    std::string lineText(std::string_view line) const override;
    void scan(const char *data, std::size_t n, ScanEvents &events) override;
    void restart() override;
    int textsBegunInLastRead() const override { return m_begun; }
    bool lastReadBeganInside() const override { return m_beganInside; }

private:
    void listName(ScanEvents &events);

    std::string m_nick;
    enum State { Boundary, InChat, InList, AfterSeparator } m_state = Boundary;
    bool m_lastWasHash = false;
    int m_listIndex = 0;
    std::string m_name;
    int m_begun = 0;
    bool m_beganInside = false;
};

} // namespace loadgen
