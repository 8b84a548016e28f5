#include "app/WindowControls.h"

#include "app/TagButton.h"
#include "chat/Protocol.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

const QString WindowControls::ConnectCaption = QStringLiteral("Подключиться");
const QString WindowControls::DisconnectCaption = QStringLiteral("Отключиться");
const QString WindowControls::CreateServerCaption = QStringLiteral("Создать сервер");
const QString WindowControls::CloseServerCaption = QStringLiteral("Закрыть сервер");
const QString WindowControls::FindHostsCaption = QStringLiteral("Найти чаты в сети");

namespace {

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

// Contrast of two colours as the accessibility guidelines define it, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A disabled field's text still readable (at least 4.5:1), yet paler than an enabled
// one's: the enabled text colour, faded towards the background only as far as that allows.
void keepDisabledTextReadable(QLineEdit *edit)
{
    QPalette palette = edit->palette();
    const QColor base = palette.color(QPalette::Disabled, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    QColor faded = text;
    for (int step = 1; step <= 10; ++step) {
        const double t = step / 20.0;
        const QColor next = QColor::fromRgbF(float(text.redF() + (base.redF() - text.redF()) * t),
            float(text.greenF() + (base.greenF() - text.greenF()) * t),
            float(text.blueF() + (base.blueF() - text.blueF()) * t));
        if (contrast(next, base) < 4.6)
            break;
        faded = next;
    }
    palette.setColor(QPalette::Disabled, QPalette::Text, faded);
    edit->setPalette(palette);
}

QLineEdit *makeEdit(QWidget *parent, const QRect &geometry)
{
    auto *edit = new QLineEdit(parent);
    edit->setGeometry(geometry);
    keepDisabledTextReadable(edit);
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

// How big the find button's arrow is drawn.
constexpr int ArrowSize = 10;

// The address field's own style: the window's, with a small icon, so that the find button
// takes little of the field's 113 pixels (an icon of the usual 16 would take 26).
class AddressFieldStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(
        PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        return metric == PM_SmallIconSize ? ArrowSize
                                          : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The find button's arrow: a list drops from the field, as from a combo box.
QIcon dropArrow(const QColor &colour)
{
    QIcon icon;
    for (const qreal ratio : { 1.0, 2.0, 3.0 }) {
        QPixmap pixmap(qRound(ArrowSize * ratio), qRound(ArrowSize * ratio));
        pixmap.fill(Qt::transparent);
        pixmap.setDevicePixelRatio(ratio);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath arrow;
        arrow.moveTo(1.0, 3.0);
        arrow.lineTo(9.0, 3.0);
        arrow.lineTo(5.0, 7.5);
        arrow.closeSubpath();
        p.fillPath(arrow, colour);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

Qt::WindowFlags WindowControls::windowFlags()
{
    return Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
        | Qt::WindowCloseButtonHint;
}

void WindowControls::createControls(QWidget &window)
{
    window.setWindowTitle(QStringLiteral("Чат"));
    window.setFont(windowFont());
    window.setBackgroundRole(QPalette::Button);
    window.setAutoFillBackground(true);
    window.setFixedSize(601, 369);
    window.move(231, 244);

    PortEdit = makeEdit(&window, { 8, 24, 65, 21 });
    NikEdit = makeEdit(&window, { 8, 72, 81, 21 });
    TextEdit = makeEdit(&window, { 96, 72, 393, 21 });

    ChatMemo = new ChatView(&window);
    ChatMemo->setGeometry(8, 120, 433, 241);
    ChatMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ChatMemo->setFocusPolicy(Qt::ClickFocus);
    // The chat lives only here: generous, but not without bound.
    ChatMemo->setMaximumLineCount(MaxChatLines);
    // A host shows a poll's lines at a time: new lines are painted at most as often.
    ChatMemo->setFrameInterval(std::chrono::milliseconds(chat::PollIntervalMs));

    HostEdit = makeEdit(&window, { 80, 24, 113, 21 });
    ServerBtn = makeButton<TagButton>(CreateServerCaption, &window, { 336, 16, 129, 21 });
    ClientBtn = makeButton<TagButton>(ConnectCaption, &window, { 208, 16, 113, 21 });
    SendBtn = makeButton<QPushButton>(QStringLiteral("Отправить"), &window, { 496, 72, 97, 21 });

    Label1 = makeLabel(QStringLiteral("Порт"), &window, { 8, 7, 65, 17 });
    Label2 = makeLabel(QStringLiteral("Адрес"), &window, { 80, 7, 113, 17 });
    Label3 = makeLabel(QStringLiteral("Ник"), &window, { 8, 55, 81, 17 });
    Label4 = makeLabel(QStringLiteral("Текст сообщения"), &window, { 96, 55, 497, 17 });
    Label5 = makeLabel(QStringLiteral("Чат"), &window, { 8, 103, 433, 17 });

    ImageList = std::make_unique<UserImages>();
    UserListView = new QTreeWidget(&window);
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

    Label6 = makeLabel(QStringLiteral("Пользователи"), &window, { 448, 104, 145, 17 });

    QWidget::setTabOrder(TextEdit, PortEdit);
    QWidget::setTabOrder(PortEdit, HostEdit);
    QWidget::setTabOrder(HostEdit, ClientBtn);
    QWidget::setTabOrder(ClientBtn, ServerBtn);
    QWidget::setTabOrder(ServerBtn, NikEdit);
    QWidget::setTabOrder(NikEdit, SendBtn);
    QWidget::setTabOrder(SendBtn, UserListView);
    TextEdit->setFocus();
    addPaneKeys(window);
    addFindHostsAction();
}

void WindowControls::addFindHostsAction()
{
    // Inside the field, which keeps its place and size; its button takes no focus.
    auto *style = new AddressFieldStyle(HostEdit->style()->name());
    style->setParent(HostEdit);
    HostEdit->setStyle(style);
    FindHostsAction = new QAction(
        dropArrow(HostEdit->palette().color(QPalette::Text)), FindHostsCaption, HostEdit);
    FindHostsAction->setToolTip(FindHostsCaption + QStringLiteral(" (Alt+Вниз, F4)"));
    HostEdit->addAction(FindHostsAction, QLineEdit::TrailingPosition);
    // The keys that open a combo box's list, in the field alone.
    for (const QKeyCombination key : { Qt::ALT | Qt::Key_Down, QKeyCombination(Qt::Key_F4) }) {
        auto *find = new QShortcut(QKeySequence(key), HostEdit);
        find->setContext(Qt::WidgetShortcut);
        QObject::connect(find, &QShortcut::activated, FindHostsAction, &QAction::trigger);
    }
}

void WindowControls::addPaneKeys(QWidget &window)
{
    // F6 and Shift+F6 go round the message field, the chat area and the user list, as
    // between a window's panes; Tab leaves the chat area out. From elsewhere F6 goes to
    // the chat area. No reason that would select a field's whole text on the way.
    const auto goRound = [this](int step) {
        const std::array<QWidget *, 3> panes { TextEdit, ChatMemo, UserListView };
        const auto *at = std::find(panes.begin(), panes.end(), QApplication::focusWidget());
        QWidget *next = at == panes.end()
            ? ChatMemo
            : panes[size_t(at - panes.begin() + step + int(panes.size())) % panes.size()];
        next->setFocus(Qt::OtherFocusReason);
    };
    auto *forward = new QShortcut(QKeySequence(Qt::Key_F6), &window);
    QObject::connect(forward, &QShortcut::activated, &window, [goRound] { goRound(1); });
    auto *back = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), &window);
    QObject::connect(back, &QShortcut::activated, &window, [goRound] { goRound(-1); });
    // Ctrl+Enter in the message field presses «Отправить», and the focus stays there for
    // the next line; Enter alone sends nothing, so that a line is never sent by a slip.
    for (const QKeyCombination key : { Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter }) {
        auto *send = new QShortcut(QKeySequence(key), TextEdit);
        send->setContext(Qt::WidgetShortcut);
        QObject::connect(send, &QShortcut::activated, SendBtn, [this] { SendBtn->click(); });
    }
    // Escape in the chat area or the user list goes back to writing.
    for (QWidget *pane : std::initializer_list<QWidget *> { ChatMemo, UserListView }) {
        auto *leave = new QShortcut(QKeySequence(Qt::Key_Escape), pane);
        leave->setContext(Qt::WidgetShortcut);
        QObject::connect(leave, &QShortcut::activated, TextEdit,
            [this] { TextEdit->setFocus(Qt::OtherFocusReason); });
    }
}

void WindowControls::showStartTexts(QWidget &window)
{
    window.setWindowTitle(QStringLiteral("Многопользовательский чат"));
    PortEdit->setText(QStringLiteral("7777"));
    HostEdit->setText(QStringLiteral("127.0.0.1"));
    NikEdit->setText(QStringLiteral("Ананим"));
    TextEdit->clear();
    ChatMemo->clear();
}
