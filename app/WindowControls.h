#pragma once

#include "app/ChatView.h"
#include "app/UserImages.h"

#include <QString>
#include <Qt>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;
class TagButton;

// The chat window's controls and nothing else: no role, timer or socket. The program's
// window builds its widgets with it, and so does the start-up bench's stand-in, so the
// two show the very same window.
class WindowControls
{
public:
    static const QString ConnectCaption;
    static const QString DisconnectCaption;
    static const QString CreateServerCaption;
    static const QString CloseServerCaption;
    static const QString FindHostsCaption;

    static Qt::WindowFlags windowFlags();

    // Builds every control on the window (created with windowFlags()) and sets up the
    // window itself: size, place, font, tab order; what a screen reader is told of them
    // is accessibility::describeControls'.
    void createControls(QWidget &window);
    // The window's title and the fields' first contents.
    void showStartTexts(QWidget &window);

    QLineEdit *PortEdit = nullptr;
    QLineEdit *NikEdit = nullptr;
    QLineEdit *TextEdit = nullptr;
    ChatView *ChatMemo = nullptr;
    QLineEdit *HostEdit = nullptr;
    // The small button at the end of «Адрес», and Alt+Down or F4 there: finds the chats on
    // the local networks. It takes no focus, so the field keeps its place in the Tab order.
    QAction *FindHostsAction = nullptr;
    TagButton *ServerBtn = nullptr;
    TagButton *ClientBtn = nullptr;
    QPushButton *SendBtn = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QTreeWidget *UserListView = nullptr;
    QLabel *Label6 = nullptr;
    std::unique_ptr<UserImages> ImageList;

private:
    void addPaneKeys(QWidget &window);
    void addFindHostsAction();
};
