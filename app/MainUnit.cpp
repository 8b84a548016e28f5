#include "app/MainUnit.h"

#include "app/Accessibility.h"
#include "app/FoundHostsPopup.h"
#include "app/Spoken.h"
#include "app/TagButton.h"
#include "chat/LogLine.h"
#include "chat/StrToInt.h"
#include "client/ChatClient.h"
#include "client/HostFinder.h"
#include "server/ChatHost.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

// A list not complete by then goes out as it stands: it is said so too.
static_assert(
    Announcer::IncompleteListWait == std::chrono::milliseconds(server::ChatHost::RoundTimeoutMs));

TForm1::TForm1(QWidget *parent)
    : TForm1(nullptr, parent)
{ }

TForm1::TForm1(texts::Timeline &announcing, QWidget *parent)
    : TForm1(&announcing, parent)
{ }

TForm1::TForm1(texts::Timeline *announcing, QWidget *parent)
    : QWidget(parent, WindowControls::windowFlags())
    , m_boxes(this)
    , m_reporter(&m_boxes)
    , m_attentionRequest([this] { QApplication::alert(this); })
    , m_notes([](const QString &line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    })
{
    Host = new server::ChatHost(m_timeline, m_clock, this);
    Client = new client::ChatClient(m_timeline, m_clock, this);
    Finder = new client::HostFinder(m_timeline, this);
    createControls(*this);
    HostsPopup = new FoundHostsPopup(this);
    accessibility::describeControls(*this);
    // Its frames wait with the roles' waits, on one timer.
    ChatMemo->setTimeline(m_timeline);
    m_announcer = new Announcer(this, announcing ? *announcing : m_timeline);
    // Where the user types or reads with the keys; the buttons' keys are answered at once.
    const std::initializer_list<QWidget *> keyed { PortEdit, HostEdit, NikEdit, TextEdit, ChatMemo,
        UserListView, HostsPopup->list() };
    for (QWidget *widget : keyed)
        m_announcer->holdWhileTyping(widget);
    connectEvents();
    FormCreate();
}

TForm1::~TForm1()
{
    // Closing the window drops every connection without running a handler.
    delete Host;
    delete Client;
    // The list first: closing, it ends the search. Then the search, before the timeline
    // it waits on.
    delete HostsPopup;
    delete Finder;
    // Before the timeline they wait on, which goes before the window's children.
    delete m_announcer;
    delete ChatMemo;
    ChatMemo = nullptr;
}

void TForm1::connectEvents()
{
    connect(ServerBtn, &QPushButton::clicked, this, &TForm1::ServerBtnClick);
    connect(ClientBtn, &QPushButton::clicked, this, &TForm1::ClientBtnClick);
    connect(SendBtn, &QPushButton::clicked, this, &TForm1::SendBtnClick);
    // Every later answer and line of the client's carries the nickname as it is now.
    connect(NikEdit, &QLineEdit::textChanged, Client, &client::ChatClient::setNickname);

    connect(Host, &server::ChatHost::clientConnected, this, &TForm1::ServerSocketClientConnect);
    connect(
        Host, &server::ChatHost::clientDisconnected, this, &TForm1::ServerSocketClientDisconnect);
    connect(Host, &server::ChatHost::linesReceived, this, &TForm1::showReceivedLines);
    // A poll's lines are framed in the poll's own wake-up: their frame would otherwise be
    // due an interval after the last one, which ran after the last poll's work, and so
    // wake the window's thread again just after every poll.
    connect(Host, &server::ChatHost::pollFinished, ChatMemo, &ChatView::showPending);
    connect(Host, &server::ChatHost::lineSent, this, &TForm1::showOwnLine);
    connect(Host, &server::ChatHost::usersListed, this, &TForm1::showUsers);
    connect(Host, &server::ChatHost::failed, this, &TForm1::reportError);
    connect(Host, &server::ChatHost::notAnswering, this, &TForm1::writeNote);

    connect(Client, &client::ChatClient::connected, this, &TForm1::ClientSocketConnect);
    connect(Client, &client::ChatClient::disconnected, this, &TForm1::ClientSocketDisconnect);
    connect(Client, &client::ChatClient::lineReceived, this, &TForm1::showReceivedLine);
    connect(Client, &client::ChatClient::lineSent, this, &TForm1::showOwnLine);
    connect(Client, &client::ChatClient::usersReceived, this, &TForm1::showUsers);
    connect(Client, &client::ChatClient::failed, this, &TForm1::reportError);

    connect(FindHostsAction, &QAction::triggered, this, &TForm1::FindHostsClick);
    connect(Finder, &client::HostFinder::finished, this, &TForm1::showFoundHosts);
    connect(Finder, &client::HostFinder::failed, this, &TForm1::reportError);
    connect(HostsPopup, &FoundHostsPopup::chosen, this, &TForm1::takeFoundHost);
    // Closed before the answers came: the search is over, and the user is back in the
    // field.
    connect(HostsPopup, &FoundHostsPopup::closed, this, [this] {
        Finder->cancel();
        if (HostEdit->isEnabled())
            HostEdit->setFocus(Qt::PopupFocusReason);
    });
    // Without a kernel timer every wait still comes, a little later; the user is told.
    connect(&m_timeline, &texts::SteadyTimeline::failed, this,
        [this](const net::SocketError &error) { reportError(error.message()); });
}

void TForm1::FormCreate()
{
    showStartTexts(*this);
    // Read after the start texts are in place, so that a title set there is used.
    // MessageBoxReporter titles its boxes with this name.
    QGuiApplication::setApplicationDisplayName(windowTitle());
}

// ---- the host ---------------------------------------------------------------------------

void TForm1::ServerBtnClick()
{
    if (ServerBtn->Tag == 0) {
        setClientFieldsEnabled(false);
        NikEdit->setEnabled(false);
        if (!Host->start(PortEdit->text(), NikEdit->text())) {
            // Left usable, so that another port can be tried.
            setClientFieldsEnabled(true);
            NikEdit->setEnabled(true);
            return;
        }
        ServerBtn->Tag = 1;
        ServerBtn->setText(CloseServerCaption);
        buttonChanged(CloseServerCaption, chat::event::ServerCreated);
    } else {
        Host->stop();
        // Every connection closed without a handler.
        m_clientsConnected = 0;
        clearUsers();
        setClientFieldsEnabled(true);
        NikEdit->setEnabled(true);
        ServerBtn->Tag = 0;
        ServerBtn->setText(CreateServerCaption);
        buttonChanged(CreateServerCaption, chat::event::ServerClosed);
    }
}

void TForm1::ServerSocketClientConnect()
{
    ++m_clientsConnected;
    addLogLine(chat::event::ClientConnected);
}

void TForm1::ServerSocketClientDisconnect()
{
    m_clientsConnected = std::max(0, m_clientsConnected - 1);
    addLogLine(chat::event::ClientDisconnected);
}

void TForm1::ServerTimerTimer()
{
    Host->ServerTimerTimer();
}

void TForm1::UpdateUserMas()
{
    Host->UpdateUserMas();
}

void TForm1::UpdateUserList()
{
    Host->UpdateUserList();
}

// ---- the client -------------------------------------------------------------------------

void TForm1::ClientBtnClick()
{
    if (ClientBtn->Tag == 0) {
        setServerFieldsEnabled(false);
        if (!Client->join(PortEdit->text(), HostEdit->text())) {
            // Left usable, so that the fields can be corrected.
            setServerFieldsEnabled(true);
            return;
        }
        ClientBtn->Tag = 1;
        ClientBtn->setText(DisconnectCaption);
        // Nothing has happened yet to say with the caption; what does is logged later.
        m_announcer->announce(
            spoken::buttonNow(DisconnectCaption, QStringLiteral("Идёт подключение к серверу.")));
    } else {
        setServerFieldsEnabled(true);
        Client->leave();
        clearUsers();
        ClientBtn->Tag = 0;
        ClientBtn->setText(ConnectCaption);
        buttonChanged(ConnectCaption, chat::event::SessionClosed);
    }
}

void TForm1::ClientSocketConnect()
{
    addLogLine(chat::event::ConnectedToServer);
}

void TForm1::ClientSocketDisconnect()
{
    addLogLine(chat::event::ServerNotFound);
}

void TForm1::ClientSocketRead()
{
    Client->ClientSocketRead();
}

// ---- sending ----------------------------------------------------------------------------

void TForm1::SendBtnClick()
{
    // The line is shown, and the field cleared, by the role's lineSent().
    if (Host->isActive())
        Host->say(NikEdit->text(), TextEdit->text());
    else
        Client->say(TextEdit->text());
}

// ---- finding a chat ---------------------------------------------------------------------

void TForm1::FindHostsClick()
{
    // Not while a role uses the address, nor twice at once.
    if (!HostEdit->isEnabled() || Finder->isSearching())
        return;
    if (Finder->find(PortEdit->text()))
        HostsPopup->showSearching(HostEdit, chat::portNumber(PortEdit->text()).number);
}

void TForm1::showFoundHosts(const QList<client::FoundHost> &hosts, qsizetype networks)
{
    HostsPopup->showFound(hosts, networks, chat::portNumber(PortEdit->text()).number);
}

void TForm1::takeFoundHost(const client::FoundHost &host)
{
    // Joining is still the user's step: «Подключиться».
    HostEdit->setText(host.address());
    PortEdit->setText(QString::number(host.port));
    HostEdit->setFocus(Qt::PopupFocusReason);
}

// ---- helpers ----------------------------------------------------------------------------

void TForm1::setErrorReporter(ErrorReporter *reporter)
{
    // Null brings back the window's own boxes, so m_reporter is never null and reportError() need
    // not test it. The reporter is not owned: it must outlive its use here.
    m_reporter = reporter ? reporter : &m_boxes;
}

void TForm1::setAttentionRequest(std::function<void()> request)
{
    // An empty function turns the request off; showReceivedLines() tests for one before calling.
    m_attentionRequest = std::move(request);
}

void TForm1::setNoteWriter(std::function<void(const QString &)> write)
{
    m_notes = std::move(write);
}

void TForm1::writeNote(const QString &text)
{
    if (m_notes) {
        m_notes(QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' '
            + QGuiApplication::applicationDisplayName() + QStringLiteral(": ") + text);
    }
}

void TForm1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange) {
        // The roles get the same format as the window, so that times look alike whoever words the
        // line. Lines already shown keep their old format.
        m_timeOfDay = chat::TimeOfDay(QLocale());
        Host->setTimeOfDay(m_timeOfDay);
        Client->setTimeOfDay(m_timeOfDay);
    }
    QWidget::changeEvent(event);
}

void TForm1::addLogLine(const QString &eventText)
{
    const QString line = chat::logLine(m_timeOfDay.format(m_clock.timeOfDay()), eventText);
    addLine(line, ChatView::Source::Program);
    m_announcer->announceOwnLine(line);
}

void TForm1::buttonChanged(const QString &caption, const QString &eventText)
{
    addLine(chat::logLine(m_timeOfDay.format(m_clock.timeOfDay()), eventText),
        ChatView::Source::Program);
    // The event without the "]  " that joins it to the time.
    const QString event = eventText.mid(eventText.indexOf(u' ')).trimmed();
    m_announcer->announce(caption + QStringLiteral(". ") + event);
}

void TForm1::showOwnLine(const QString &line)
{
    const bool empty = TextEdit->text().isEmpty();
    addLine(line);
    // The user has just sent it: shown now, not with the next frame.
    ChatMemo->showPending();
    TextEdit->clear();
    // Once, to the screen reader alone: whether it went, and whether it was empty.
    spoken::Sent where = spoken::Sent::ToOthers;
    if (Host->isActive() && m_clientsConnected == 0)
        where = spoken::Sent::NobodyJoined;
    else if (!Host->isActive() && !Client->isConnected())
        where = spoken::Sent::NotInChat;
    m_announcer->announce(spoken::sent(where, empty));
}

void TForm1::showReceivedLine(const QString &line)
{
    // Takes the same path as a batch, so that one line is also announced and can ask for
    // attention.
    showReceivedLines(QStringList { line });
}

void TForm1::showReceivedLines(const QStringList &lines)
{
    // Shown with the next frame, however many turns they take to come.
    ChatMemo->appendLines(lines);
    ChatMemo->scrollToBottom();
    m_announcer->announceLines(lines);
    // Only received lines ask for attention; the user's own lines and the log lines go through
    // addLine(), which does not.
    if (!isActiveWindow() && m_attentionRequest)
        m_attentionRequest();
}

void TForm1::addLine(const QString &line, ChatView::Source source)
{
    ChatMemo->appendLines(QStringList { line }, source);
    ChatMemo->scrollToBottom();
}

void TForm1::showUsers(const QList<chat::UserEntry> &users)
{
    UserListView->clear();
    // The list holds names only: the user's own entry is the host's first one, or the
    // first client entry with the client's nickname (two clients of the same name
    // cannot be told apart).
    qsizetype own = -1;
    if (Host->isActive()) {
        own = 0;
    } else {
        for (qsizetype i = 1; i < users.size() && own < 0; ++i)
            if (users[i].name == NikEdit->text())
                own = i;
    }
    QFont ownFont = UserListView->font();
    ownFont.setBold(true);
    QList<QTreeWidgetItem *> items;
    QStringList names;
    items.reserve(users.size());
    names.reserve(users.size());
    for (qsizetype i = 0; i < users.size(); ++i) {
        const chat::UserEntry &user = users[i];
        auto *item = new QTreeWidgetItem(QStringList { user.name });
        item->setIcon(0, ImageList->icon(user.image));
        accessibility::describeUser(*item, item->text(0), user.image, i == own);
        if (i == own)
            item->setFont(0, ownFont);
        items.append(item);
        names.append(user.name);
    }
    UserListView->addTopLevelItems(items);
    accessibility::describeUserList(*UserListView, users.size());
    // A client gets lists as the host sends them. The host shows its list again as each
    // nickname comes, and after a rebuild every client is unknown for a moment: what is
    // said is the list once all are named, as the host sends it then.
    bool complete = true;
    if (Host->isActive()) {
        complete = std::none_of(
            Host->UserMas.begin() + 1, Host->UserMas.end(), [](const TUserList &user) {
                return user.Status == TUserList::Client && !user.HasName;
            });
    }
    m_announcer->announceUsers(names, own, complete);
}

void TForm1::clearUsers()
{
    UserListView->clear();
    accessibility::describeUserList(*UserListView, 0);
    m_announcer->forgetUsers();
}

// This and setServerFieldsEnabled() both cover the address and the port, which stay fixed while
// either role runs; they differ only in the button.
void TForm1::setClientFieldsEnabled(bool enabled)
{
    ClientBtn->setEnabled(enabled);
    HostEdit->setEnabled(enabled);
    PortEdit->setEnabled(enabled);
}

void TForm1::setServerFieldsEnabled(bool enabled)
{
    ServerBtn->setEnabled(enabled);
    HostEdit->setEnabled(enabled);
    PortEdit->setEnabled(enabled);
}

void TForm1::reportError(const QString &message)
{
    m_reporter->report(message);
}
