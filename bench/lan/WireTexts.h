#pragma once

// The texts in one direction of a connection, told apart by what they hold rather
// than by when they came: the runner knows every line its clients sent, so a stream
// parses into texts however the reads or the bursts cut it.
//
// A line's text is "0[hh:mm:ss]  uW:  #W.I#" and letters and spaces (no digit), W the
// writer's index and I the line's, so a text that the host passed on only in part
// (its reader had cut the line) still parses: it ends where its bytes stop matching.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lan {

struct SentLine
{
    int writer = 0;
    int id = 0;
    std::string text; // as sent: "0" + line
    std::int64_t sentNs = 0; // CLOCK_REALTIME just before the send; 0: not yet
};

class LineBook
{
public:
    // A line of `bytes` bytes in all (the kind included), from writer w; at least as long
    // as its head.
    static std::string makeLine(int writer, int id, std::size_t bytes);
    static std::string nickOf(int writer) { return numbered('u', writer); }
    // The letter and the number; built by appending, which GCC 12's -Wrestrict does not
    // misread as "x" + std::to_string(n) in an optimised build.
    static std::string numbered(char letter, int number)
    {
        std::string name(1, letter);
        name += std::to_string(number);
        return name;
    }

    int add(int writer, int id, std::size_t bytes);
    SentLine &line(int index) { return m_lines[std::size_t(index)]; }
    const SentLine &line(int index) const { return m_lines[std::size_t(index)]; }
    int size() const { return int(m_lines.size()); }
    // The index of line (writer, id); -1 when none was made.
    int find(int writer, int id) const;

private:
    std::vector<SentLine> m_lines;
    std::map<std::pair<int, int>, int> m_index;
};

struct WireText
{
    enum Kind { Line, Request, Answer, List } kind = Line;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    int line = -1; // the LineBook index of a line
    bool partial = false; // a line of which only a first part came
};

struct Parsed
{
    std::vector<WireText> texts;
    std::uint64_t next = 0; // where the first text not yet complete begins
    bool bad = false; // bytes at `next` that are no text of ours
};

// From host to client: lines, nickname requests ("1") and user lists.
// From client to host (answerNick set): lines and the answer "1" + answerNick.
// A list is complete once a digit follows it; `final` takes the stream's end for one.
Parsed parseTexts(std::string_view stream, std::uint64_t from, const LineBook &book,
    const std::string *answerNick, bool final);

// The names of a list text, each without its separator.
std::vector<std::string_view> listNames(std::string_view text);

} // namespace lan
