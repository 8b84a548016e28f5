#pragma once

class QApplication;
class QCoreApplication;

// What the application needs before its window opens: Qt's own Russian texts for
// the standard context menus and dialogs, and as many file descriptors as the
// system allows (each client of a hosted chat takes one).
void prepareApplication(QApplication &app);

// Qt's own texts in Russian, as the rest of the interface.
void installQtTranslations(QCoreApplication &app);
