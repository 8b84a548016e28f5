#include "app/Accessibility.h"

#include "app/AnnouncerAccessible.h"
#include "app/LineEditAccessible.h"
#include "app/Spoken.h"
#include "app/TagButton.h"
#include "app/UserImages.h"
#include "app/WindowControls.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace accessibility {

void describeControls(WindowControls &form)
{
    // Qt names a field after the label whose buddy it is, and reports the pair as a
    // labelling relation; no mnemonic is involved, the captions have no '&'.
    form.Label1->setBuddy(form.PortEdit);
    form.Label2->setBuddy(form.HostEdit);
    form.Label3->setBuddy(form.NikEdit);
    form.Label4->setBuddy(form.TextEdit);
    form.Label5->setBuddy(form.ChatMemo);
    form.Label6->setBuddy(form.UserListView);
    // Qt's item views do not take their name from a buddy.
    form.UserListView->setAccessibleName(form.Label6->text());

    form.PortEdit->setAccessibleDescription(
        QStringLiteral("Порт, на котором сервер ждёт подключений"));
    form.HostEdit->setAccessibleDescription(
        QStringLiteral("Адрес компьютера с сервером, к которому подключиться. Alt+Вниз или F4 "
                       "ищут чаты в локальной сети"));
    // The find button inside the field, which the mouse reaches; the keys are the field's.
    for (QObject *shown : form.FindHostsAction->associatedObjects()) {
        if (auto *button = qobject_cast<QToolButton *>(shown)) {
            button->setAccessibleName(WindowControls::FindHostsCaption);
            button->setAccessibleDescription(QStringLiteral(
                "Спрашивает компьютеры локальной сети, где идёт чат на порту из поля «Порт», "
                "и предлагает их адреса. То же делают Alt+Вниз и F4 в поле «Адрес»"));
        }
    }
    form.NikEdit->setAccessibleDescription(QStringLiteral("Имя, под которым вас видят другие"));
    form.TextEdit->setAccessibleDescription(
        QStringLiteral("Отправляется клавишами Ctrl+Enter или кнопкой «Отправить»"));
    form.ChatMemo->setAccessibleDescription(QStringLiteral(
        "Сообщения и события подключения, новые внизу. F6 и Shift+F6 переходят между полем "
        "сообщения, чатом и списком пользователей, Escape возвращает к полю сообщения"));
    describeUserList(*form.UserListView, 0);
    form.ClientBtn->setAccessibleDescription(
        QStringLiteral("Подключиться к серверу по адресу и порту или отключиться от него"));
    form.ServerBtn->setAccessibleDescription(
        QStringLiteral("Создать сервер на порту из поля «Порт» или закрыть его"));
    form.SendBtn->setAccessibleDescription(QStringLiteral("Отправить сообщение всем в чате"));
}

void installInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(&LineEditAccessible::create);
        QAccessible::installFactory(&AnnouncerAccessible::create);
        return true;
    }();
    Q_UNUSED(installed);
}

void describeUser(QTreeWidgetItem &item, const QString &name, int image, bool own)
{
    // Escaped and kept on one line: a tooltip would take markup in a nickname as rich text.
    item.setToolTip(
        0, QStringLiteral("<p style='white-space:pre'>%1</p>").arg(name.toHtmlEscaped()));
    QString role
        = image == UserImages::HostImage ? QStringLiteral("сервер") : QStringLiteral("клиент");
    if (own)
        role += QStringLiteral(", это вы");
    item.setData(0, Qt::AccessibleDescriptionRole, role);
}

void describeUserList(QTreeWidget &list, qsizetype count)
{
    const QString howMany = count > 0 ? spoken::howMany(count) : QStringLiteral("Список пуст.");
    list.setAccessibleDescription(howMany
        + QStringLiteral(" Все участники чата, первым сервер. Escape возвращает к полю сообщения"));
}

} // namespace accessibility
