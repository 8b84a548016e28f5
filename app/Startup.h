#pragma once

class QApplication;
class QCoreApplication;

// What the application needs before its window opens: Qt's own Russian texts for
// the standard context menus and dialogs, as many file descriptors as the system
// allows (each client of a hosted chat takes one), and what a screen reader is told
// of the chat area.
void prepareApplication(QApplication &app);

// Qt's own texts in Russian, as the rest of the interface.
void installQtTranslations(QCoreApplication &app);
