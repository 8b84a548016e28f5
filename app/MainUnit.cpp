#include "app/MainUnit.h"

#include "app/Accessibility.h"
#include "app/TagButton.h"
#include "app/UserImages.h"
#include "chat/ChatLine.h"
#include "chat/Cp1251.h"
#include "chat/LogLine.h"
#include "chat/MessageKind.h"
#include "chat/Receive.h"
#include "client/Joining.h"
#include "net/Connection.h"
#include "net/SocketError.h"
#include "net/TcpClient.h"
#include "net/TcpServer.h"
#include "server/Hosting.h"
#include "server/UserTable.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

server::UserTable UserMas;
QByteArray UserListText;
quint8 UsersChanged = 0;

namespace {

const QString WindowTitle = QStringLiteral("Многопользовательский чат");
const QString ConnectCaption = QStringLiteral("Подключиться");
const QString DisconnectCaption = QStringLiteral("Отключиться");
const QString CreateServerCaption = QStringLiteral("Создать сервер");
const QString CloseServerCaption = QStringLiteral("Закрыть сервер");
constexpr int ServerTimerInterval = 500;

QFont windowFont()
{
    // The fallback keeps the look on systems without that face.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QFont boldFont()
{
    QFont font = windowFont();
    font.setBold(true);
    return font;
}

QLabel *makeLabel(const QString &text, QWidget *parent, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    // Own roles: the window paints with the button face, which labels would inherit.
    label->setBackgroundRole(QPalette::Window);
    label->setForegroundRole(QPalette::WindowText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, QColor(128, 128, 255));
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setFont(boldFont());
    label->setGeometry(geometry);
    return label;
}

QLineEdit *makeEdit(QWidget *parent, const QRect &geometry)
{
    auto *edit = new QLineEdit(parent);
    edit->setGeometry(geometry);
    return edit;
}

template<typename Button>
Button *makeButton(const QString &text, QWidget *parent, const QRect &geometry)
{
    auto *button = new Button(text, parent);
    button->setFont(boldFont());
    button->setGeometry(geometry);
    // Enter presses the focused button, as Space does; no button is the default one.
    button->setAutoDefault(true);
    return button;
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
            | Qt::WindowCloseButtonHint)
    , m_boxes(this)
    , m_reporter(&m_boxes)
    , m_attentionRequest([this] { QApplication::alert(this); })
    , m_socketErrors([this](const net::SocketError &error) { reportSocketError(error); })
{
    createControls();
    connectEvents();
    FormCreate();
}

TForm1::~TForm1()
{
    // Closing the window drops every connection without running a handler.
    ServerTimer->stop();
    ServerSocket->disconnect(this);
    ClientSocket->disconnect(this);
    delete ServerSocket;
    delete ClientSocket;
    delete ImageList;
}

void TForm1::createControls()
{
    setWindowTitle(QStringLiteral("Чат"));
    setFont(windowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFixedSize(601, 369);
    move(231, 244);

    ServerSocket = new net::TcpServer(this);
    ClientSocket = new net::TcpClient(this);

    PortEdit = makeEdit(this, { 8, 24, 65, 21 });
    NikEdit = makeEdit(this, { 8, 72, 81, 21 });
    TextEdit = makeEdit(this, { 96, 72, 393, 21 });

    ChatMemo = new QPlainTextEdit(this);
    ChatMemo->setGeometry(8, 120, 433, 241);
    ChatMemo->setReadOnly(true);
    ChatMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ChatMemo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    ChatMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChatMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ChatMemo->setFocusPolicy(Qt::ClickFocus);
    ChatMemo->setTabChangesFocus(true);
    ChatMemo->setUndoRedoEnabled(false);

    HostEdit = makeEdit(this, { 80, 24, 113, 21 });
    ServerBtn = makeButton<TagButton>(CreateServerCaption, this, { 336, 16, 129, 21 });
    ClientBtn = makeButton<TagButton>(ConnectCaption, this, { 208, 16, 113, 21 });
    SendBtn = makeButton<QPushButton>(QStringLiteral("Отправить"), this, { 496, 72, 97, 21 });

    Label1 = makeLabel(QStringLiteral("Порт"), this, { 8, 7, 65, 17 });
    Label2 = makeLabel(QStringLiteral("Адрес"), this, { 80, 7, 113, 17 });
    Label3 = makeLabel(QStringLiteral("Ник"), this, { 8, 55, 81, 17 });
    Label4 = makeLabel(QStringLiteral("Текст сообщения"), this, { 96, 55, 497, 17 });
    Label5 = makeLabel(QStringLiteral("Чат"), this, { 8, 103, 433, 17 });

    ImageList = new UserImages;
    UserListView = new QTreeWidget(this);
    UserListView->setGeometry(448, 120, 145, 241);
    UserListView->setColumnCount(1);
    UserListView->setHeaderLabels({ QStringLiteral("Клиент") });
    UserListView->header()->setStretchLastSection(false);
    UserListView->header()->hide();
    UserListView->setColumnWidth(0, 115);
    UserListView->setRootIsDecorated(false);
    UserListView->setItemsExpandable(false);
    UserListView->setUniformRowHeights(true);
    UserListView->setIconSize(QSize(UserImages::Size, UserImages::Size));
    UserListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    UserListView->setSelectionMode(QAbstractItemView::SingleSelection);

    Label6 = makeLabel(QStringLiteral("Пользователи"), this, { 448, 104, 145, 17 });

    ServerTimer = new QTimer(this);
    ServerTimer->setInterval(ServerTimerInterval);

    QWidget::setTabOrder(TextEdit, PortEdit);
    QWidget::setTabOrder(PortEdit, HostEdit);
    QWidget::setTabOrder(HostEdit, ClientBtn);
    QWidget::setTabOrder(ClientBtn, ServerBtn);
    QWidget::setTabOrder(ServerBtn, NikEdit);
    QWidget::setTabOrder(NikEdit, SendBtn);
    QWidget::setTabOrder(SendBtn, UserListView);
    TextEdit->setFocus();
    accessibility::describeControls(*this);
}

void TForm1::connectEvents()
{
    connect(ServerBtn, &QPushButton::clicked, this, &TForm1::ServerBtnClick);
    connect(ClientBtn, &QPushButton::clicked, this, &TForm1::ClientBtnClick);
    connect(SendBtn, &QPushButton::clicked, this, &TForm1::SendBtnClick);
    connect(ServerTimer, &QTimer::timeout, this, &TForm1::ServerTimerTimer);

    connect(
        ServerSocket, &net::TcpServer::clientConnected, this, &TForm1::ServerSocketClientConnect);
    connect(ServerSocket, &net::TcpServer::clientDisconnected, this,
        &TForm1::ServerSocketClientDisconnect);
    connect(ServerSocket, &net::TcpServer::errorOccurred, this, &TForm1::reportSocketError);

    connect(ClientSocket, &net::TcpClient::connected, this, &TForm1::ClientSocketConnect);
    connect(ClientSocket, &net::TcpClient::disconnected, this, &TForm1::ClientSocketDisconnect);
    connect(ClientSocket, &net::TcpClient::readyRead, this, &TForm1::ClientSocketRead);
    connect(ClientSocket, &net::TcpClient::errorOccurred, this, &TForm1::reportSocketError);
}

void TForm1::FormCreate()
{
    setWindowTitle(WindowTitle);
    QGuiApplication::setApplicationDisplayName(windowTitle());
    PortEdit->setText(QStringLiteral("7777"));
    HostEdit->setText(QStringLiteral("127.0.0.1"));
    NikEdit->setText(QStringLiteral("Ананим"));
    TextEdit->clear();
    ChatMemo->clear();
}

// ---- the host ---------------------------------------------------------------------------

void TForm1::ServerBtnClick()
{
    guarded([this] {
        if (ServerBtn->Tag == 0) {
            setClientFieldsEnabled(false);
            NikEdit->setEnabled(false);
            try {
                server::startListening(*ServerSocket, PortEdit->text());
            } catch (...) {
                // Leave the window usable, so another port can be tried.
                setClientFieldsEnabled(true);
                NikEdit->setEnabled(true);
                throw;
            }
            addLogLine(chat::event::ServerCreated);
            ServerBtn->Tag = 1;
            ServerBtn->setText(CloseServerCaption);
            ServerTimer->start();
            UserMas[0] = TUserList { TUserList::Host, 1, chat::toWire(NikEdit->text()),
                UserImages::HostImage };
            UsersChanged = 1;
        } else {
            ServerTimer->stop();
            UserMas[0] = TUserList { TUserList::Free, 0, server::UnknownName, 0 };
            UsersChanged = 1;
            m_pendingUsers.reset();
            UserListView->clear();
            setClientFieldsEnabled(true);
            NikEdit->setEnabled(true);
            ServerSocket->close();
            addLogLine(chat::event::ServerClosed);
            ServerBtn->Tag = 0;
            ServerBtn->setText(CreateServerCaption);
        }
    });
}

void TForm1::ServerSocketClientConnect(net::Connection *)
{
    addLogLine(chat::event::ClientConnected);
    UsersChanged = 1;
}

void TForm1::ServerSocketClientDisconnect(net::Connection *)
{
    addLogLine(chat::event::ClientDisconnected);
    UsersChanged = 1;
}

void TForm1::ServerTimerTimer()
{
    // Positions as of the start of the tick: a connection that closes meanwhile keeps
    // the others' positions, and every connection is visited once.
    const QList<net::Connection *> connections = ServerSocket->connections();
    for (qsizetype q = 0; q < connections.size(); ++q) {
        net::Connection *connection = connections.at(q);
        if (!connection->isOpen())
            continue;
        // One connection's bad text or failed read must not cost the others their turn.
        bool took = false;
        guarded([&] {
            const QByteArray received = connection->receiveText();
            took = !received.isEmpty();
            const std::optional<chat::Message> message = server::hostMessage(received);
            if (!message)
                return;
            if (message->kind == chat::mkChat) {
                addChatLine(message->payload, true);
                server::sendToAll(*ServerSocket, chat::kindChar(chat::mkChat) + message->payload,
                    m_socketErrors, connection);
            } else if (message->kind == chat::mkNick) {
                server::storeNickname(UserMas, q, message->payload);
                UpdateUserList();
            }
        });
        // Its last words are out; a client that left right after them leaves now, in
        // time for this tick's rebuild.
        if (took)
            connection->noticePeerClose();
    }
    if (UsersChanged == 1) {
        // Cleared first: a connection that fails while the table is rebuilt sets it
        // again, and the next tick rebuilds without it.
        UsersChanged = 0;
        UpdateUserMas();
        UpdateUserList();
    }
    // Once per tick, however many answers came in: the list view is rebuilt whole.
    if (m_pendingUsers) {
        showUsers(*m_pendingUsers);
        m_pendingUsers.reset();
    }
}

void TForm1::UpdateUserMas()
{
    server::rebuildUserTable(UserMas, *ServerSocket, m_socketErrors);
}

void TForm1::UpdateUserList()
{
    const server::UserListView list = server::collectUserList(UserMas);
    // Shown when the tick ends; the window is not painted before that anyway.
    m_pendingUsers = list.shown;
    UserListText = list.text;
    server::publishUserList(*ServerSocket, list, m_socketErrors);
}

// ---- the client -------------------------------------------------------------------------

void TForm1::ClientBtnClick()
{
    guarded([this] {
        if (ClientBtn->Tag == 0) {
            setServerFieldsEnabled(false);
            try {
                client::join(*ClientSocket, PortEdit->text(), HostEdit->text());
            } catch (...) {
                // Leave the window usable, so the fields can be corrected.
                setServerFieldsEnabled(true);
                throw;
            }
            ClientBtn->Tag = 1;
            ClientBtn->setText(DisconnectCaption);
        } else {
            setServerFieldsEnabled(true);
            ClientSocket->close();
            UserListView->clear();
            addLogLine(chat::event::SessionClosed);
            ClientBtn->Tag = 0;
            ClientBtn->setText(ConnectCaption);
        }
    });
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
    guarded([this] {
        const QByteArray text = client::receive(*ClientSocket);
        const chat::Message message = chat::parseText(text);
        switch (message.kind) {
        case chat::mkChat:
            addChatLine(message.payload, true);
            break;
        case chat::mkNick:
            client::answerNickRequest(*ClientSocket, chat::toWire(NikEdit->text()));
            break;
        case chat::mkUserList:
            showUsers(chat::scanUserList(text));
            break;
        default:
            break;
        }
    });
}

// ---- sending ----------------------------------------------------------------------------

QByteArray TForm1::buildChatLine(const QByteArray &nick, const QByteArray &text)
{
    return chat::chatLine(chat::toWire(m_timeOfDay.now()), nick, text);
}

void TForm1::SendBtnClick()
{
    guarded([this] {
        const char kind = chat::kindChar(chat::mkChat);
        // The time is read anew for every copy of the line; the words are the same.
        const QByteArray nick = chat::toWire(NikEdit->text());
        const QByteArray text = chat::toWire(TextEdit->text());
        if (ServerSocket->isActive()) {
            // A failed send closes that connection and is shown once the line is out:
            // the others still get it.
            QList<net::SocketError> failures;
            const QList<net::Connection *> connections = ServerSocket->connections();
            for (net::Connection *connection : connections) {
                if (!connection->isOpen())
                    continue;
                try {
                    connection->sendText(kind + buildChatLine(nick, text));
                } catch (const net::SocketError &error) {
                    failures.append(error);
                }
            }
            addChatLine(buildChatLine(nick, text), false);
            TextEdit->clear();
            for (const net::SocketError &error : failures)
                reportSocketError(error);
        } else {
            ClientSocket->sendText(kind + buildChatLine(nick, text));
            addChatLine(buildChatLine(nick, text), false);
            TextEdit->clear();
        }
    });
}

// ---- helpers ----------------------------------------------------------------------------

void TForm1::setErrorReporter(ErrorReporter *reporter)
{
    m_reporter = reporter ? reporter : &m_boxes;
}

void TForm1::setAttentionRequest(std::function<void()> request)
{
    m_attentionRequest = std::move(request);
}

void TForm1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange)
        m_timeOfDay = chat::TimeOfDay(QLocale());
    QWidget::changeEvent(event);
}

void TForm1::addLogLine(const QString &eventText)
{
    ChatMemo->appendPlainText(chat::logLine(m_timeOfDay.now(), eventText));
    ChatMemo->verticalScrollBar()->setValue(ChatMemo->verticalScrollBar()->maximum());
}

void TForm1::addChatLine(const QByteArray &line, bool fromNetwork)
{
    ChatMemo->appendPlainText(chat::fromWire(line));
    ChatMemo->verticalScrollBar()->setValue(ChatMemo->verticalScrollBar()->maximum());
    if (fromNetwork && !isActiveWindow() && m_attentionRequest)
        m_attentionRequest();
}

void TForm1::showUsers(const QList<chat::UserListItem> &users)
{
    UserListView->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(users.size());
    for (const chat::UserListItem &user : users) {
        auto *item = new QTreeWidgetItem(QStringList { chat::fromWire(user.name) });
        item->setIcon(0, ImageList->icon(user.image));
        accessibility::describeUser(*item, item->text(0), user.image);
        items.append(item);
    }
    UserListView->addTopLevelItems(items);
}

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

void TForm1::reportError(const std::exception &error)
{
    m_reporter->report(QString::fromUtf8(error.what()));
}

void TForm1::reportSocketError(const net::SocketError &error)
{
    reportError(error);
}

template<typename Handler> void TForm1::guarded(Handler &&handler)
{
    // An error ends the handler where it happens and goes to the user; the program
    // goes on.
    try {
        handler();
    } catch (const std::exception &error) {
        reportError(error);
    }
}
