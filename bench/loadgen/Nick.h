#pragma once

#include <string>
#include <string_view>

namespace loadgen {

// The bench's nicknames are "u" + the client's index; they start with a letter, which
// the chat scanner relies on.
std::string nickOf(int index);
// The index a nickname names, when it is one of the `clients`.
bool parseNick(std::string_view name, int clients, int &index);

} // namespace loadgen
