#pragma once

#include <QtGlobal>

class QString;
class QTreeWidget;
class QTreeWidgetItem;
class WindowControls;

// What a screen reader says about the window: every field named by the label above
// it (the label's buddy), the chat area and the user list by theirs, and what each
// button does.
namespace accessibility {

void describeControls(WindowControls &form);

// Our own interfaces for the one-line fields and the announcer; once, after the
// application object exists.
void installInterfaces();

// One entry of the user list: the whole nickname as its tooltip, since the column
// cuts long ones, and host or client (the figure's colour) as its description, with
// "это вы" on the user's own entry.
void describeUser(QTreeWidgetItem &item, const QString &name, int image, bool own = false);

// The user list with how many are in it, which a screen reader says as the list takes
// the focus.
void describeUserList(QTreeWidget &list, qsizetype count);

} // namespace accessibility
