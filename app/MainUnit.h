#pragma once

#include "app/MessageBoxReporter.h"
#include "chat/TimeOfDay.h"
#include "chat/UserListText.h"
#include "server/TUserList.h"
#include "server/UserTable.h"

#include <QByteArray>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class TagButton;
class UserImages;

namespace net {
class Connection;
class SocketError;
class TcpClient;
class TcpServer;
} // namespace net

// The host's user table, the user list as last assembled, and whether the set of
// clients changed since the table was last rebuilt. They live as long as the program.
extern server::UserTable UserMas;
extern QByteArray UserListText;
extern quint8 UsersChanged;

// The chat window. Every handler reads its widgets, calls its subsystem (chat/,
// server/, client/) and updates the widgets; no protocol code lives here.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    net::TcpServer *ServerSocket;
    net::TcpClient *ClientSocket;
    QLineEdit *PortEdit;
    QLineEdit *NikEdit;
    QLineEdit *TextEdit;
    QPlainTextEdit *ChatMemo;
    QLineEdit *HostEdit;
    TagButton *ServerBtn;
    TagButton *ClientBtn;
    QPushButton *SendBtn;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QTreeWidget *UserListView;
    QLabel *Label6;
    UserImages *ImageList;
    QTimer *ServerTimer;

    void UpdateUserList();
    void UpdateUserMas();

    void FormCreate();
    void ServerBtnClick();
    void ServerSocketClientConnect(net::Connection *socket);
    void ServerSocketClientDisconnect(net::Connection *socket);
    void ServerTimerTimer();
    void ClientBtnClick();
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    void ClientSocketRead();
    void SendBtnClick();

    // Where errors go; the window's own message boxes unless a test puts its own in.
    void setErrorReporter(ErrorReporter *reporter);
    // Asks the desktop to draw the user's eye to the window (the taskbar entry flashes).
    void setAttentionRequest(std::function<void()> request);

protected:
    void changeEvent(QEvent *event) override;

private:
    void createControls();
    void connectEvents();
    void addLogLine(const QString &eventText);
    void addChatLine(const QByteArray &line, bool fromNetwork);
    void showUsers(const QList<chat::UserListItem> &users);
    void reportError(const std::exception &error);
    void reportSocketError(const net::SocketError &error);
    void setClientFieldsEnabled(bool enabled);
    void setServerFieldsEnabled(bool enabled);
    QByteArray buildChatLine(const QByteArray &nick, const QByteArray &text);
    template<typename Handler> void guarded(Handler &&handler);

    chat::TimeOfDay m_timeOfDay;
    MessageBoxReporter m_boxes;
    ErrorReporter *m_reporter;
    std::function<void()> m_attentionRequest;
    const server::ErrorSink m_socketErrors; // a failed send on one connection, the others go on
    std::optional<QList<chat::UserListItem>> m_pendingUsers; // for the list view, at tick end
};
