#pragma once

#include "app/Announcer.h"
#include "app/MessageBoxReporter.h"
#include "app/WindowControls.h"
#include "chat/ScreenText.h"
#include "chat/SystemClock.h"
#include "chat/TimeOfDay.h"
#include "texts/SteadyTimeline.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class FoundHostsPopup;
namespace client {
class ChatClient;
class HostFinder;
struct FoundHost;
} // namespace client
namespace server {
class ChatHost;
}
namespace texts {
class Timeline;
}

// The chat window. It holds the controls and shows what the two roles report: every
// handler reads its widgets, calls the host (server/) or the client (client/) and
// shows the outcome. The protocol lives in the roles; the controls are WindowControls'.
class TForm1 : public QWidget, public WindowControls
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    // With the announcer's waits on the given timeline (a test's, turned by hand), which
    // outlives the window; the roles keep the window's own.
    explicit TForm1(texts::Timeline &announcing, QWidget *parent = nullptr);
    ~TForm1() override;

    server::ChatHost *Host;
    client::ChatClient *Client;
    // Finds the chats on the local networks when the user asks, and the list of those
    // found under «Адрес».
    client::HostFinder *Finder;
    FoundHostsPopup *HostsPopup;

    // UpdateUserList, UpdateUserMas, ServerTimerTimer and ClientSocketRead only forward
    // to the roles, which run them on their own (the poll timer, the socket's notice):
    // the window keeps them because its contract names them, so a test or a user of the
    // window can call them by these names.
    // The host's user table: rebuilt, and assembled and published.
    void UpdateUserList();
    void UpdateUserMas();

    void FormCreate();
    void ServerBtnClick();
    void ServerSocketClientConnect();
    void ServerSocketClientDisconnect();
    // One poll of the host, now.
    void ServerTimerTimer();
    void ClientBtnClick();
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    // The client takes what has arrived, now.
    void ClientSocketRead();
    void SendBtnClick();
    // The find button of «Адрес», Alt+Down or F4 there: asks the local networks for the
    // chats at the port in «Порт» and offers those that answer; one taken fills «Адрес»
    // and «Порт».
    void FindHostsClick();

    // Where errors go; the window's own message boxes unless a test puts its own in.
    void setErrorReporter(ErrorReporter *reporter);
    // Asks the desktop to draw the user's eye to the window (the taskbar entry flashes).
    void setAttentionRequest(std::function<void()> request);
    // Where what is no error of the user's yet worth a word goes, as "<time> <title>:
    // <text>" (a chat no copy will find by asking): the standard error stream unless a
    // test puts its own in.
    void setNoteWriter(std::function<void(const QString &line)> write);

    // What a screen reader is told as things happen.
    Announcer *announcer() const { return m_announcer; }

protected:
    void changeEvent(QEvent *event) override;

private:
    TForm1(texts::Timeline *announcing, QWidget *parent);
    void connectEvents();
    void addLogLine(const QString &eventText);
    // A role button has changed its caption: the new caption and the event are said
    // together, and the event's log line shown.
    void buttonChanged(const QString &caption, const QString &eventText);
    void showOwnLine(const QString &line); // and clears the field it came from
    void showReceivedLine(const QString &line);
    void showReceivedLines(const QStringList &lines);
    void addLine(const QString &line, ChatView::Source source = ChatView::Source::Chat);
    void showUsers(const QList<chat::UserEntry> &users);
    // The role has ended: nobody is listed.
    void clearUsers();
    void reportError(const QString &message);
    void writeNote(const QString &text);
    void showFoundHosts(const QList<client::FoundHost> &hosts, qsizetype networks);
    void takeFoundHost(const client::FoundHost &host);
    void setClientFieldsEnabled(bool enabled);
    void setServerFieldsEnabled(bool enabled);

    // Every wait of the window and of both roles, which it outlives.
    texts::SteadyTimeline m_timeline;
    chat::SystemClock m_clock;
    chat::TimeOfDay m_timeOfDay;
    MessageBoxReporter m_boxes;
    ErrorReporter *m_reporter;
    std::function<void()> m_attentionRequest;
    std::function<void(const QString &line)> m_notes;
    Announcer *m_announcer = nullptr;
    // The host's connections, as its handlers have told them.
    int m_clientsConnected = 0;
};
