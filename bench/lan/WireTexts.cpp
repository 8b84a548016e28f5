/*
 * Makes lines whose every byte can be predicted and later finds them again in a captured byte
 * stream. LineBook keeps each line under its writer and id; parseTexts() reads those two numbers
 * from a line's head, fetches the expected text from the book and compares byte by byte. Nothing
 * is kept between parses: the caller passes the offset to start from and gets back the one to
 * resume at.
 */
#include "lan/WireTexts.h"

#include <cstdio>

namespace lan {

namespace {

constexpr char NameSeparator = char(0x98);

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::string LineBook::makeLine(int writer, int id, std::size_t bytes)
{
    std::string text = "0[12:00:00]  " + nickOf(writer) + ":  #" + std::to_string(writer) + "."
        + std::to_string(id) + "#";
    // Words of letters, a different start for each line, so that no two lines share
    // their bytes past the head.
    static constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz";
    // Filler holds only letters and spaces. parseTexts() depends on that: a digit after a cut line
    // can then only be the next text's kind. When the head alone is longer than `bytes`, no filler
    // is added.
    std::size_t k = std::size_t(writer) * 7 + std::size_t(id) * 13;
    while (text.size() < bytes) {
        text += (k % 6 == 5) ? ' ' : Letters[(k * 11) % Letters.size()];
        ++k;
    }
    return text;
}

int LineBook::add(int writer, int id, std::size_t bytes)
{
    const int index = int(m_lines.size());
    // Growing the vector may move the lines, so a reference from line() does not outlast this
    // call; an index does.
    m_lines.push_back({ writer, id, makeLine(writer, id, bytes), 0 });
    // Adding the same writer and id again points find() at the newer line; the older one stays
    // reachable by its index.
    m_index[{ writer, id }] = index;
    return index;
}

int LineBook::find(int writer, int id) const
{
    const auto it = m_index.find({ writer, id });
    return it == m_index.end() ? -1 : it->second;
}

std::vector<std::string_view> listNames(std::string_view text)
{
    std::vector<std::string_view> names;
    // Skips the kind byte. A name counts only once its separator is there, so an unfinished tail
    // is left out. The views point into `text`, which must outlive them.
    std::size_t start = 1;
    for (std::size_t end = text.find(NameSeparator, start); end != std::string_view::npos;
         end = text.find(NameSeparator, start)) {
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

Parsed parseTexts(std::string_view stream, std::uint64_t from, const LineBook &book,
    const std::string *answerNick, bool final)
{
    Parsed out;
    std::size_t p = std::size_t(from);
    while (p < stream.size()) {
        const char kind = stream[p];
        WireText t;
        t.begin = p;
        if (kind == '1' && !answerNick) {
            t.kind = WireText::Request;
            t.end = p + 1;
        } else if (kind == '1') {
            const std::string answer = "1" + *answerNick;
            // An answer has no end mark, so its length decides. Until enough bytes are there the
            // parse stops and leaves `next` at the answer's first byte.
            if (stream.size() - p < answer.size() && !final)
                break;
            if (stream.compare(p, answer.size(), answer) != 0) {
                out.bad = true;
                break;
            }
            t.kind = WireText::Answer;
            t.end = p + answer.size();
        } else if (kind == '2' && !answerNick) {
            // q steps from one name's first byte to the next. A digit there is taken as the kind
            // of the following text, so this relies on names that do not begin with a digit.
            std::size_t q = p + 1;
            bool complete = false;
            for (;;) {
                if (q == stream.size()) {
                    complete = final;
                    break;
                }
                if (isDigit(stream[q])) {
                    complete = true;
                    break;
                }
                const std::size_t sep = stream.find(NameSeparator, q);
                if (sep == std::string_view::npos) {
                    q = stream.size();
                    complete = final;
                    break;
                }
                q = sep + 1;
            }
            if (!complete)
                break;
            t.kind = WireText::List;
            t.end = q;
        } else if (kind == '0') {
            // The head: "0[hh:mm:ss]  uW:  #W.I#".
            const std::size_t mark = stream.find('#', p);
            int writer = -1;
            int id = -1;
            // The first '#' has to come within 64 bytes of the start. While fewer bytes than that
            // are there it may still arrive.
            if (mark == std::string_view::npos || mark - p > 64) {
                if (stream.size() - p < 64 && !final)
                    break;
                out.bad = true;
                break;
            }
            const std::string head(stream.substr(mark, 32));
            char close = 0;
            // The closing '#' is required because a cut head can look whole: "#3.1" may yet become
            // "#3.12#".
            if (std::sscanf(head.c_str(), "#%d.%d%c", &writer, &id, &close) != 3 || close != '#') {
                if (head.find('#', 1) == std::string::npos && !final)
                    break;
                out.bad = true;
                break;
            }
            t.line = book.find(writer, id);
            if (t.line < 0) {
                out.bad = true;
                break;
            }
            const std::string &want = book.line(t.line).text;
            std::size_t k = 0;
            while (k < want.size() && p + k < stream.size() && stream[p + k] == want[k])
                ++k;
            // All bytes so far match and the stream just ends, so the rest of the line may still
            // come.
            if (k < want.size() && p + k == stream.size() && !final)
                break;
            t.kind = WireText::Line;
            t.end = p + k;
            t.partial = k < want.size();
            // A line cut short must be followed by the next text's kind or by the stream's end.
            // Anything else is a changed byte, not a cut.
            if (t.partial && (p + k < stream.size() && !isDigit(stream[p + k]))) {
                out.bad = true;
                break;
            }
        } else {
            out.bad = true;
            break;
        }
        out.texts.push_back(t);
        p = std::size_t(t.end);
    }
    // Either the stream's end or the first byte of the text that stopped the parse, unfinished or
    // bad.
    out.next = p;
    return out;
}

} // namespace lan
