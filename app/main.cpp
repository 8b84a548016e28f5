/*
 * Settles requests that need no window before building QApplication, then shows the form and runs
 * the event loop.
 */
#include "app/CommandLine.h"
#include "app/MainUnit.h"
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = CommandLine::answerWithoutWindow(argc, argv))
        return *status;
    QApplication app(argc, argv);
    prepareApplication(app);
    // Parsed again without the options QApplication has taken for itself.
    const CommandLine options(QApplication::arguments());
    if (options.action() != CommandLine::Action::Run)
        return options.report();
    // Declared after app so that it is destroyed first, as widgets must be.
    TForm1 Form1;
    options.fillFields(Form1);
    Form1.show();
    return app.exec();
}
