#pragma once

#include "app/ChatLayout.h"

#include <algorithm>
#include <optional>

class QKeyEvent;

// The chat area's caret and selection, without a widget: where they are in the lines,
// and where each key takes them as the lines are laid out (by screen row for Up and
// Down, by page for the page keys). A selection runs from its anchor to the caret.
class ChatCaret
{
public:
    enum class Move {
        PreviousCharacter,
        NextCharacter,
        PreviousWord,
        NextWord,
        PreviousRow,
        NextRow,
        PreviousPage,
        NextPage,
        RowStart,
        RowEnd,
        Start,
        End,
    };
    struct KeyMove
    {
        Move move;
        bool selecting;
    };
    // What a key does to the caret, by the platform's key bindings; nothing for a key
    // that does not move it.
    static std::optional<KeyMove> forKey(const QKeyEvent &event);

    // What a change changed: those told of the selection and of the caret are told apart.
    struct Changed
    {
        bool selection = false;
        bool caret = false;
        bool any = false;
    };

    explicit ChatCaret(const ChatLayout &layout)
        : m_layout(layout)
    { }

    ChatPlace anchor() const { return m_anchor; }
    ChatPlace cursor() const { return m_cursor; }
    bool hasSelection() const { return m_anchor != m_cursor; }
    ChatPlace selectionStart() const { return std::min(m_anchor, m_cursor); }
    ChatPlace selectionEnd() const { return std::max(m_anchor, m_cursor); }

    Changed select(ChatPlace anchor, ChatPlace cursor);
    // As the key does, a page being `page` pixels high. Up and Down in a row keep aiming
    // where the first of them began; without Shift, Left and Right leave a selection at
    // its edge.
    Changed move(Move move, bool selecting, int page);
    // The word at a place (or the character, between words), and the whole line.
    Changed selectWordAt(ChatPlace place);
    Changed selectLineAt(ChatPlace place);
    // Up and Down aim afresh from where the caret is.
    void forgetAim() { m_goalX = -1; }

    // The lines changed under them, and nobody is told: both at a place (lines came to
    // a caret at the end), or moved into the lines still kept (the oldest went).
    void placeAt(ChatPlace place) { m_anchor = m_cursor = place; }
    void keepInLines();

private:
    ChatPlace moved(Move move, int page) const;

    const ChatLayout &m_layout;
    ChatPlace m_anchor;
    ChatPlace m_cursor;
    // Where Up and Down aim, kept while they go on; negative after any other move.
    qreal m_goalX = -1;
};
