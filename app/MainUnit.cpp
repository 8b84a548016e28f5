#include "app/MainUnit.h"

#include "app/Accessibility.h"
#include "app/TagButton.h"
#include "app/UserImages.h"
#include "chat/LogLine.h"
#include "client/ChatClient.h"
#include "server/ChatHost.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <limits>

namespace {

const QString WindowTitle = QStringLiteral("Многопользовательский чат");
const QString ConnectCaption = QStringLiteral("Подключиться");
const QString DisconnectCaption = QStringLiteral("Отключиться");
const QString CreateServerCaption = QStringLiteral("Создать сервер");
const QString CloseServerCaption = QStringLiteral("Закрыть сервер");
// Lines the chat area keeps; the oldest go first.
constexpr int MaxChatLines = 5000;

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
    // No limit of the program's own; Qt's default would cut a pasted text silently.
    edit->setMaxLength(std::numeric_limits<int>::max());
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
{
    createControls();
    connectEvents();
    FormCreate();
}

TForm1::~TForm1()
{
    // Closing the window drops every connection without running a handler.
    delete Host;
    delete Client;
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

    Host = new server::ChatHost(m_clock, this);
    Client = new client::ChatClient(m_clock, this);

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
    // The chat lives only here: generous, but not without bound.
    ChatMemo->setMaximumBlockCount(MaxChatLines);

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
    // Every later answer and line of the client's carries the nickname as it is now.
    connect(NikEdit, &QLineEdit::textChanged, Client, &client::ChatClient::setNickname);

    connect(Host, &server::ChatHost::pollStarted, this, &TForm1::holdLines);
    connect(Host, &server::ChatHost::pollFinished, this, &TForm1::showHeldLines);
    connect(Host, &server::ChatHost::clientConnected, this, &TForm1::ServerSocketClientConnect);
    connect(
        Host, &server::ChatHost::clientDisconnected, this, &TForm1::ServerSocketClientDisconnect);
    connect(Host, &server::ChatHost::lineReceived, this, &TForm1::showReceivedLine);
    connect(Host, &server::ChatHost::lineSent, this, &TForm1::showOwnLine);
    connect(Host, &server::ChatHost::usersListed, this, &TForm1::showUsers);
    connect(Host, &server::ChatHost::failed, this, &TForm1::reportError);

    connect(Client, &client::ChatClient::connected, this, &TForm1::ClientSocketConnect);
    connect(Client, &client::ChatClient::disconnected, this, &TForm1::ClientSocketDisconnect);
    connect(Client, &client::ChatClient::lineReceived, this, &TForm1::showReceivedLine);
    connect(Client, &client::ChatClient::lineSent, this, &TForm1::showOwnLine);
    connect(Client, &client::ChatClient::usersReceived, this, &TForm1::showUsers);
    connect(Client, &client::ChatClient::failed, this, &TForm1::reportError);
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
    if (ServerBtn->Tag == 0) {
        setClientFieldsEnabled(false);
        NikEdit->setEnabled(false);
        if (!Host->start(PortEdit->text(), NikEdit->text())) {
            // Left usable, so that another port can be tried.
            setClientFieldsEnabled(true);
            NikEdit->setEnabled(true);
            return;
        }
        addLogLine(chat::event::ServerCreated);
        ServerBtn->Tag = 1;
        ServerBtn->setText(CloseServerCaption);
    } else {
        Host->stop();
        UserListView->clear();
        setClientFieldsEnabled(true);
        NikEdit->setEnabled(true);
        addLogLine(chat::event::ServerClosed);
        ServerBtn->Tag = 0;
        ServerBtn->setText(CreateServerCaption);
    }
}

void TForm1::ServerSocketClientConnect()
{
    addLogLine(chat::event::ClientConnected);
}

void TForm1::ServerSocketClientDisconnect()
{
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
    } else {
        setServerFieldsEnabled(true);
        Client->leave();
        UserListView->clear();
        addLogLine(chat::event::SessionClosed);
        ClientBtn->Tag = 0;
        ClientBtn->setText(ConnectCaption);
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
    if (event->type() == QEvent::LocaleChange) {
        m_timeOfDay = chat::TimeOfDay(QLocale());
        Host->setTimeOfDay(m_timeOfDay);
        Client->setTimeOfDay(m_timeOfDay);
    }
    QWidget::changeEvent(event);
}

void TForm1::addLogLine(const QString &eventText)
{
    addLine(chat::logLine(m_timeOfDay.format(m_clock.timeOfDay()), eventText));
}

void TForm1::showOwnLine(const QString &line)
{
    addLine(line);
    TextEdit->clear();
}

void TForm1::showReceivedLine(const QString &line)
{
    addLine(line);
    if (m_holdingLines)
        m_heldFromNetwork = true;
    else if (!isActiveWindow() && m_attentionRequest)
        m_attentionRequest();
}

void TForm1::addLine(const QString &line)
{
    if (m_holdingLines) {
        m_heldLines.append(line);
        return;
    }
    ChatMemo->appendPlainText(line);
    ChatMemo->verticalScrollBar()->setValue(ChatMemo->verticalScrollBar()->maximum());
}

void TForm1::holdLines()
{
    m_holdingLines = true;
}

void TForm1::showHeldLines()
{
    m_holdingLines = false;
    // One update for the whole poll: laying the area out once, not once a line.
    if (!m_heldLines.isEmpty())
        addLine(std::exchange(m_heldLines, {}).join(u'\n'));
    if (std::exchange(m_heldFromNetwork, false) && !isActiveWindow() && m_attentionRequest)
        m_attentionRequest();
}

void TForm1::showUsers(const QList<chat::UserEntry> &users)
{
    UserListView->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(users.size());
    for (const chat::UserEntry &user : users) {
        auto *item = new QTreeWidgetItem(QStringList { user.name });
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

void TForm1::reportError(const QString &message)
{
    m_reporter->report(message);
}
