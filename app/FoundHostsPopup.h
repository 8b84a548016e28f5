#pragma once

#include "client/HostFinder.h"

#include <QFrame>
#include <QList>
#include <QString>

class QListWidget;
class QListWidgetItem;

// The chats a search found, in a list that drops from the address field: the keys Up and
// Down go through them, Enter (or a click) takes one, Escape or a click elsewhere closes
// it. While the search is under way, and when it found nothing, the list's one entry
// says so. The list has the focus while it is open, so a screen reader reads each entry
// as it is reached, and the field again once it closes.
class FoundHostsPopup : public QFrame
{
    Q_OBJECT
public:
    static constexpr int Width = 300;
    static constexpr int MaxShownEntries = 8;

    explicit FoundHostsPopup(QWidget *window);

    // Opens under `field`: the search at `port` is under way.
    void showSearching(QWidget *field, quint16 port);
    // What the search found at `port`, from `networks` networks asked (none: there was no
    // network to ask).
    void showFound(const QList<client::FoundHost> &hosts, qsizetype networks, quint16 port);

    QListWidget *list() const { return m_list; }

    // An entry: the address, how many are in the chat, then the host's nickname, which
    // comes from the network and so stands last, where it cannot pass for the rest.
    static QString entryText(const client::FoundHost &host);
    static QString searchingText(quint16 port);
    static QString nothingFoundText(quint16 port);
    // Why a chat may not have answered: the entry's description and tooltip.
    static QString nothingFoundHint();
    static QString noNetworkText();

Q_SIGNALS:
    void chosen(const client::FoundHost &host);
    // Closed, by a choice or otherwise.
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    // One entry that says something, as the only one.
    void showMessage(const QString &text, const QString &hint = {});
    void fit();
    void take(QListWidgetItem *item);

    QListWidget *m_list;
    QWidget *m_field = nullptr;
    QList<client::FoundHost> m_hosts;
};
