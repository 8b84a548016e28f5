/*
 * Searches each read for tokens, joined to the tail kept from the read before, and reports each
 * one to the sink as bogus, sent back to its sender, duplicate or delivered. Only a delivery sets
 * the line's bit, which is what makes a later copy a duplicate. The bits outlive a dropped partial
 * token.
 */
#include "loadgen/TokenScanner.h"

#include "loadgen/TokenSink.h"

#include <algorithm>
#include <string_view>

namespace loadgen {

TokenScanner::TokenScanner(int self, int clients, int lines)
    : m_self(self)
    , m_clients(clients)
    , m_lines(lines)
    , m_received(size_t(lines + 63) / 64, 0)
{ }

void TokenScanner::scan(const char *data, std::size_t n, TokenSink &sink)
{
    static constexpr std::string_view Prefix = "#seq:";
    static constexpr size_t MaxToken = 32;
    std::string_view view;
    std::string joined;
    if (m_tail.empty()) {
        view = std::string_view(data, n);
    } else {
        joined.reserve(m_tail.size() + n);
        joined = m_tail;
        joined.append(data, n);
        view = joined;
    }
    // The last four bytes may be the start of the five-byte prefix, so they are kept even when no
    // token is found. They are too short to hold a whole prefix, so no token is counted twice.
    size_t keepFrom = view.size() > Prefix.size() - 1 ? view.size() - (Prefix.size() - 1) : 0;
    size_t pos = 0;
    while ((pos = view.find(Prefix, pos)) != std::string_view::npos) {
        size_t p = pos + Prefix.size();
        std::uint64_t sender = 0, id = 0;
        size_t digits = 0;
        // Nine digits at most, so the number cannot overflow; a tenth is met where ':' is expected
        // and makes the token malformed.
        while (p < view.size() && view[p] >= '0' && view[p] <= '9' && digits < 9) {
            sender = sender * 10 + std::uint64_t(view[p] - '0');
            ++p;
            ++digits;
        }
        bool complete = false;
        bool valid = digits > 0;
        if (valid && p < view.size()) {
            if (view[p] != ':') {
                valid = false;
            } else {
                ++p;
                size_t idDigits = 0;
                while (p < view.size() && view[p] >= '0' && view[p] <= '9' && idDigits < 9) {
                    id = id * 10 + std::uint64_t(view[p] - '0');
                    ++p;
                    ++idDigits;
                }
                if (p < view.size()) {
                    valid = idDigits > 0 && view[p] == '#';
                    complete = valid;
                }
            }
        }
        if (!complete && p >= view.size()) {
            // Cut by the end of the read: wait for the rest.
            keepFrom = std::min(keepFrom, pos);
            break;
        }
        if (!complete) {
            sink.bogus();
            // Moves on by one byte only, so that in "#seq:1#seq:2:5#" the second token is still
            // found.
            pos += 1;
            continue;
        }
        pos = p + 1;
        // Has to come before the bitmap is indexed, since id is whatever the stream said.
        if (sender >= std::uint64_t(m_clients) || id >= std::uint64_t(m_lines)) {
            sink.bogus();
            continue;
        }
        if (int(sender) == m_self) {
            sink.toSender();
            continue;
        }
        std::uint64_t &word = m_received[id / 64];
        const std::uint64_t bit = std::uint64_t(1) << (id % 64);
        if (word & bit) {
            sink.duplicate();
            continue;
        }
        word |= bit;
        sink.delivered(id);
    }
    // An unfinished token is at most 5 + 9 + 1 + 9 = 24 bytes, so it fits the limit.
    if (keepFrom < view.size() && view.size() - keepFrom <= MaxToken)
        m_tail.assign(view.substr(keepFrom));
    else
        m_tail.clear();
}

} // namespace loadgen
