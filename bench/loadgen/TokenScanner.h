#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loadgen {

class TokenSink;

// Finds every "#seq:<sender>:<id>#" in one client's stream, whatever the text
// boundaries; a token cut by the end of a read is completed from the next one. Each
// line counts once per receiver.
class TokenScanner
{
public:
    TokenScanner(int self, int clients, int lines);

    void scan(const char *data, std::size_t n, TokenSink &sink);
    // Drops a token begun in a connection that is gone.
    void dropPartial() { m_tail.clear(); }

private:
    int m_self;
    int m_clients;
    int m_lines;
    std::string m_tail; // end of the last read that may start a token
    std::vector<std::uint64_t> m_received; // one bit per line id: delivered here already
};

} // namespace loadgen
