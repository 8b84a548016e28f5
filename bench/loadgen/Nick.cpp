/*
 * Turns a client's index into its nickname and back, refusing names outside the run's range.
 */
#include "loadgen/Nick.h"

namespace loadgen {

std::string nickOf(int index)
{
    std::string nick(1, 'u');
    nick += std::to_string(index);
    return nick;
}

bool parseNick(std::string_view name, int clients, int &index)
{
    if (name.size() < 2 || name[0] != 'u')
        return false;
    int value = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        // value is tested before it grows, so it reaches at most 10'000'009 and cannot overflow an
        // int.
        if (name[i] < '0' || name[i] > '9' || value > 1'000'000)
            return false;
        value = value * 10 + (name[i] - '0');
    }
    if (value >= clients)
        return false;
    index = value;
    return true;
}

} // namespace loadgen
