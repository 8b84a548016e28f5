/*
 * Fills, places and closes a drop-down list of chats, and turns a picked entry back into its host.
 * Hosts and single messages alike end in fit(), which sizes, places and shows the popup. Showing
 * the search comes first, as it records the field that later results are placed under too. An
 * entry carries an index into m_hosts, so the list and m_hosts change together; an entry without
 * an index just closes the popup.
 */
#include "app/FoundHostsPopup.h"

#include <QListWidget>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Where an entry's host is in the list of those found; messages have none.
constexpr int HostRole = Qt::UserRole;

} // namespace

FoundHostsPopup::FoundHostsPopup(QWidget *window)
    : QFrame(window, Qt::Popup)
    , m_list(new QListWidget(this))
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Cut at the end, where the nickname is; the tooltip has the entry whole.
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setUniformItemSizes(true);
    m_list->setAccessibleName(QStringLiteral("Найденные чаты"));
    m_list->setAccessibleDescription(
        QStringLiteral("Enter подставляет адрес и порт чата, Escape закрывает список"));
    setAccessibleName(m_list->accessibleName());
    connect(m_list, &QListWidget::itemActivated, this, &FoundHostsPopup::take);
    connect(m_list, &QListWidget::itemClicked, this, &FoundHostsPopup::take);
    // Fires only while the list itself has the focus, which fit() gives it at each opening.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_list);
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

QString FoundHostsPopup::entryText(const client::FoundHost &host)
{
    // One arg() call with all three values fills the markers in a single pass, so a nickname that
    // holds "%1" is shown as it is.
    return QStringLiteral("%1, в чате: %2 — %3")
        .arg(host.address(), QString::number(host.users), host.nickname);
}

QString FoundHostsPopup::searchingText(quint16 port)
{
    return QStringLiteral("Поиск чатов на порту %1…").arg(port);
}

QString FoundHostsPopup::nothingFoundText(quint16 port)
{
    return QStringLiteral("Чатов на порту %1 не найдено.").arg(port);
}

QString FoundHostsPopup::nothingFoundHint()
{
    return QStringLiteral("Сервер за брандмауэром, не пропускающим UDP, и сервер другой "
                          "программы не отвечают: к ним подключаются, набрав адрес.");
}

QString FoundHostsPopup::noNetworkText()
{
    return QStringLiteral("Нет локальной сети, в которой искать чаты.");
}

void FoundHostsPopup::showSearching(QWidget *field, quint16 port)
{
    m_field = field;
    showMessage(searchingText(port));
}

void FoundHostsPopup::showFound(
    const QList<client::FoundHost> &hosts, qsizetype networks, quint16 port)
{
    if (hosts.isEmpty()) {
        if (networks > 0)
            showMessage(nothingFoundText(port), nothingFoundHint());
        else
            showMessage(noNetworkText());
        return;
    }
    m_hosts = hosts;
    m_list->clear();
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        auto *item = new QListWidgetItem(entryText(hosts[i]), m_list);
        item->setData(HostRole, int(i));
        item->setToolTip(item->text());
    }
    fit();
}

void FoundHostsPopup::showMessage(const QString &text, const QString &hint)
{
    m_hosts.clear();
    m_list->clear();
    auto *item = new QListWidgetItem(text, m_list);
    item->setToolTip(hint.isEmpty() ? text : text + u' ' + hint);
    if (!hint.isEmpty())
        item->setData(Qt::AccessibleDescriptionRole, hint);
    fit();
}

void FoundHostsPopup::fit()
{
    // The first row's height stands for every row, as the list has uniform sizes, so an entry must
    // be there by now. With rows 20 high and no list frame, 3 entries give 3 * 20 + 2 = 62, and 12
    // give 8 * 20 + 2 = 162.
    const int rows = std::min(m_list->count(), MaxShownEntries);
    const int rowHeight = m_list->sizeHintForRow(0);
    resize(Width, rows * rowHeight + 2 * m_list->frameWidth() + 2);
    if (m_field)
        move(m_field->mapToGlobal(QPoint(0, m_field->height())));
    show();
    m_list->setFocus(Qt::PopupFocusReason);
    // The current entry is the one a screen reader reads as the list has the focus.
    m_list->setCurrentRow(0);
}

void FoundHostsPopup::take(QListWidgetItem *item)
{
    // A click may activate the entry too: taken once.
    if (!isVisible())
        return;
    const QVariant index = item ? item->data(HostRole) : QVariant();
    // The host is copied out before close(), which emits closed() through hideEvent(): a receiver
    // that refills the list then would replace both the item and m_hosts. It also means that
    // closed() comes before chosen().
    const std::optional<client::FoundHost> host
        = index.isValid() ? std::optional(m_hosts.value(index.toInt())) : std::nullopt;
    close();
    if (host)
        Q_EMIT chosen(*host);
}

void FoundHostsPopup::hideEvent(QHideEvent *event)
{
    // A choice, Escape and a click elsewhere all hide the popup, so closed() is emitted here once
    // for each of them.
    QFrame::hideEvent(event);
    Q_EMIT closed();
}
